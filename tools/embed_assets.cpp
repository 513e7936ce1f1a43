// Build tool: joins the page into one script and one style sheet, compresses
// the page's files with Brotli and writes a C++ source holding them as the
// embedded asset table.
//   embed_assets <page-folder> <output.cpp>
//
// The page is written as plain ES modules (the page's unit tests import them
// one by one); the window would fetch and decompress each of them on its own
// request. The built page carries them joined instead:
//  - every module reachable from the document's script, each wrapped in a
//    function so its names stay its own, in dependency order (a module runs
//    after everything it imports, as the browser would run them). Its imports
//    become constants taken from the exports record of the module they name;
//    the page exports only functions, classes and constants, so a copy taken
//    once the module has run is the binding itself;
//  - the document's style sheet followed by every style sheet the modules
//    name, in the order they name them; a file of either kind under the page
//    folder that is left out is an error, so nothing is dropped unnoticed.
// Both are named by a digest of their text, so a changed page is never served
// from a stale cache. The table also gets a second list, the module doors:
// one tiny module per source module that re-exports the joined module's
// record, for the test bridge, whose page tests reach into the running page
// by a module's own path.

#include <brotli/encode.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// GCC 12 at -O3 reports a false -Wrestrict overlap inside libstdc++'s
// char_traits when text is put in front of a string (GCC bug 105329).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

namespace {

struct Failure {
  std::string message;
};

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw Failure{"cannot read " + file.string()};
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Eight letters and digits from a 64-bit FNV-1a digest of the text.
std::string digest_name(const std::string& text) {
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
  static constexpr char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  std::string out;
  for (int i = 0; i < 8; ++i, h /= 62) out += digits[h % 62];
  return out;
}

struct Import {
  std::string from;                                        // page path of the module named
  std::optional<std::string> ns;                           // import * as ns
  std::vector<std::pair<std::string, std::string>> names;  // imported name, local name
};

struct Module {
  std::string path;  // "/assets/app/router.js"
  std::vector<Import> imports;
  std::vector<std::string> exports;
  std::string body;  // the text without its import statements and export keywords
};

std::string trim(std::string s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// "/assets/app/router.js" + "../ui/html.js" -> "/assets/ui/html.js"
std::string resolve(const std::string& from, const std::string& target) {
  if (!target.starts_with("./") && !target.starts_with("../") && !target.starts_with("/"))
    throw Failure{from + ": import of '" + target + "' is neither relative nor rooted"};
  fs::path base = target.starts_with("/") ? fs::path(target) : fs::path(from).parent_path() / target;
  return base.lexically_normal().generic_string();
}

const std::regex ident_re(R"(^[A-Za-z_$][A-Za-z0-9_$]*$)");

Import parse_import(const std::string& path, const std::string& statement) {
  // statement: everything from "import" up to (not with) its ';'
  static const std::regex side_effect(R"(^import\s*'([^']+)'\s*$)");
  static const std::regex ns_form(R"(^import\s*\*\s*as\s+([A-Za-z_$][A-Za-z0-9_$]*)\s+from\s*'([^']+)'\s*$)");
  static const std::regex named_form(R"(^import\s*\{([^}]*)\}\s*from\s*'([^']+)'\s*$)");
  std::smatch m;
  Import imp;
  if (std::regex_match(statement, m, side_effect)) {
    imp.from = resolve(path, m[1]);
  } else if (std::regex_match(statement, m, ns_form)) {
    imp.ns = m[1];
    imp.from = resolve(path, m[2]);
  } else if (std::regex_match(statement, m, named_form)) {
    imp.from = resolve(path, m[2]);
    std::stringstream list(m[1].str());
    for (std::string item; std::getline(list, item, ',');) {
      item = trim(item);
      if (item.empty()) continue;
      static const std::regex alias(R"(^([A-Za-z_$][A-Za-z0-9_$]*)\s+as\s+([A-Za-z_$][A-Za-z0-9_$]*)$)");
      std::smatch a;
      if (std::regex_match(item, a, alias))
        imp.names.emplace_back(a[1], a[2]);
      else if (std::regex_match(item, ident_re))
        imp.names.emplace_back(item, item);
      else
        throw Failure{path + ": cannot read the import of '" + item + "'"};
    }
  } else {
    throw Failure{path + ": an import of a form this tool does not join: " + statement};
  }
  return imp;
}

// Reads one module: its top-level import statements (each starts a line and
// ends at its ';') and its exported declarations ("export" starting a line).
Module parse_module(const std::string& path, const std::string& text) {
  Module mod{path, {}, {}, {}};
  static const std::regex export_decl(
      R"(^export\s+((?:async\s+)?function\s*\*?|class|const|let|var)\s+([A-Za-z_$][A-Za-z0-9_$]*))");
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    if (line.starts_with("import ") || line.starts_with("import{") || line.starts_with("import'")) {
      const std::size_t semi = text.find(';', pos);
      if (semi == std::string::npos) throw Failure{path + ": an import without its ';'"};
      std::string statement = text.substr(pos, semi - pos);
      mod.imports.push_back(parse_import(path, trim(statement)));
      // Keep the line count, so a failure's line number still points home.
      mod.body.append(static_cast<std::size_t>(std::count(statement.begin(), statement.end(), '\n')), '\n');
      pos = semi + 1;
      continue;
    }
    if (line.starts_with("export")) {
      std::smatch m;
      if (!std::regex_search(line, m, export_decl))
        throw Failure{path + ": an export of a form this tool does not join: " + line};
      if (m[1] == "let" || m[1] == "var")
        throw Failure{path + ": exports a variable (" + m[2].str() + "); joined modules export only constants"};
      const std::string rest = line.substr(static_cast<std::size_t>(m.position(2) + m.length(2)));
      if ((m[1] == "const") && rest.find(',') != std::string::npos && rest.find('=') > rest.find(','))
        throw Failure{path + ": exports several constants in one statement"};
      mod.exports.push_back(m[2]);
      line.erase(0, 6);  // "export"
      line.erase(0, line.find_first_not_of(" \t"));
    }
    mod.body += line;
    if (end < text.size()) mod.body += '\n';
    pos = end + 1;
  }
  return mod;
}

class Joiner {
 public:
  explicit Joiner(fs::path root) : m_root(std::move(root)) {}

  // Loads `path` and everything it imports; each module lands in `m_order`
  // after its imports.
  void visit(const std::string& path, std::vector<std::string>& stack) {
    if (m_done.contains(path)) return;
    if (std::find(stack.begin(), stack.end(), path) != stack.end()) {
      std::string chain;
      for (const auto& p : stack) chain += p + " -> ";
      throw Failure{"modules import each other: " + chain + path};
    }
    stack.push_back(path);
    Module mod = parse_module(path, read_text(m_root / path.substr(1)));
    for (const auto& imp : mod.imports) visit(imp.from, stack);
    stack.pop_back();
    m_done.insert(path);
    m_index[path] = m_order.size();
    m_order.push_back(std::move(mod));
  }

  std::string script() const {
    std::string out =
        "// The page's modules, joined at build time; each keeps its own scope.\n"
        "const pageModules = new Map();\n"
        "Object.defineProperty(globalThis, Symbol.for('qm4.pageModules'), { value: pageModules });\n";
    for (const auto& mod : m_order) {
      const std::string var = "joined" + std::to_string(m_index.at(mod.path));
      out += "\n// " + mod.path + "\nconst " + var + " = (() => {\n";
      for (const auto& imp : mod.imports) {
        const Module& from = m_order[m_index.at(imp.from)];
        const std::string from_var = "joined" + std::to_string(m_index.at(imp.from));
        if (imp.ns) {
          out += "const " + *imp.ns + " = " + from_var + ";\n";
          continue;
        }
        if (imp.names.empty()) continue;
        out += "const {";
        for (std::size_t i = 0; i < imp.names.size(); ++i) {
          const auto& [name, local] = imp.names[i];
          if (std::find(from.exports.begin(), from.exports.end(), name) == from.exports.end())
            throw Failure{mod.path + ": imports " + name + ", which " + imp.from + " does not export"};
          out += (i ? ", " : " ") + (name == local ? name : name + ": " + local);
        }
        out += " } = " + from_var + ";\n";
      }
      out += mod.body;
      if (!mod.body.ends_with('\n')) out += '\n';
      out += "return Object.freeze({ __proto__: null";
      for (const auto& name : mod.exports) out += ", " + name;
      out += " });\n})();\npageModules.set('" + mod.path + "', " + var + ");\n";
    }
    return out;
  }

  // One module per source module that hands out the joined module's exports.
  std::vector<std::pair<std::string, std::string>> doors() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& mod : m_order) {
      std::string text = "const m = globalThis[Symbol.for('qm4.pageModules')]?.get('" + mod.path +
                         "');\nif (!m) throw new Error('the page has not run " + mod.path + "');\n";
      if (!mod.exports.empty()) {
        text += "export const {";
        for (std::size_t i = 0; i < mod.exports.size(); ++i) text += (i ? ", " : " ") + mod.exports[i];
        text += " } = m;\n";
      }
      out.emplace_back(mod.path, std::move(text));
    }
    return out;
  }

  // Style sheet paths named as string literals by the modules, in module order.
  std::vector<std::string> named_styles() const {
    static const std::regex literal(R"('([A-Za-z0-9_./-]+\.css)')");
    std::vector<std::string> out;
    for (const auto& mod : m_order)
      for (std::sregex_iterator it(mod.body.begin(), mod.body.end(), literal), end; it != end; ++it) {
        // The page names them from its assets folder (the router's "/assets/" + file).
        std::string path =
            resolve("/assets/", (*it)[1].str().starts_with("/") ? (*it)[1].str() : "./" + (*it)[1].str());
        if (std::find(out.begin(), out.end(), path) == out.end()) out.push_back(path);
      }
    return out;
  }

  bool has(const std::string& path) const { return m_done.contains(path); }

 private:
  fs::path m_root;
  std::vector<Module> m_order;
  std::map<std::string, std::size_t> m_index;
  std::set<std::string> m_done;
};

std::string attribute(const std::string& html, const std::string& tag_pattern, const std::string& what) {
  std::smatch m;
  if (!std::regex_search(html, m, std::regex(tag_pattern))) throw Failure{"index.html has no " + what};
  return m[1];
}

struct Table {
  std::ostringstream code;
  std::vector<std::string> rows;
  std::size_t next = 0;

  void add(const std::string& key, const std::string& plain) {
    std::size_t packed_size = BrotliEncoderMaxCompressedSize(plain.size());
    if (packed_size == 0) packed_size = plain.size() + 1024;
    std::vector<uint8_t> packed(packed_size);
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                               reinterpret_cast<const uint8_t*>(plain.data()), &packed_size, packed.data()))
      throw Failure{"cannot compress " + key};
    const std::size_t i = next++;
    code << "const unsigned char asset" << i << "[] = {";
    for (std::size_t b = 0; b < packed_size; ++b) {
      if (b % 24 == 0) code << "\n";
      code << static_cast<unsigned>(packed[b]) << ",";
    }
    code << "};\n";
    rows.push_back("  {\"" + key + "\", asset" + std::to_string(i) + ", " + std::to_string(packed_size) + ", " +
                   std::to_string(plain.size()) + "},\n");
  }

  // Closes the rows added so far as the array `name`; answers its length.
  std::size_t close(const std::string& name) {
    code << "const Asset " << name << "[] = {\n";
    for (const auto& row : rows) code << row;
    if (rows.empty()) code << "  {\"\", nullptr, 0, 0},\n";
    code << "};\n";
    const std::size_t n = rows.size();
    rows.clear();
    return n;
  }
};

void run(const fs::path& root, const fs::path& output) {
  std::string html = read_text(root / "index.html");
  const std::string script_path =
      attribute(html, R"re(<script type="module" src="(/assets/[^"]+\.js)"></script>)re", "module script");
  const std::string style_path =
      attribute(html, R"re(<link rel="stylesheet" href="(/assets/[^"]+\.css)">)re", "style sheet");

  Joiner joiner(root);
  std::vector<std::string> stack;
  joiner.visit(script_path, stack);
  const std::string script = joiner.script();

  std::vector<std::string> styles{style_path};
  for (auto& s : joiner.named_styles())
    if (std::find(styles.begin(), styles.end(), s) == styles.end()) styles.push_back(std::move(s));
  std::string style;
  for (const auto& s : styles) style += "/* " + s + " */\n" + read_text(root / s.substr(1)) + "\n";

  std::vector<fs::path> files;
  // The folder's package.json only tells Node (the page tests) that the
  // modules are ES modules; the page never asks for it.
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file() && entry.path() != root / "package.json") files.push_back(entry.path());
  std::sort(files.begin(), files.end());  // a stable table, whatever the listing order

  const std::string script_key = "/assets/index-" + digest_name(script) + ".js";
  const std::string style_key = "/assets/index-" + digest_name(style) + ".css";
  html.replace(html.find(script_path), script_path.size(), script_key);
  // The mark tells the router that every screen's style sheet is already in.
  const std::string link = "href=\"" + style_path + "\"";
  html.replace(html.find(link), link.size(), "href=\"" + style_key + "\" data-joined");

  Table table;
  table.add("/index.html", html);
  table.add(script_key, script);
  table.add(style_key, style);
  for (const auto& file : files) {
    const std::string key = "/" + fs::relative(file, root).generic_string();
    const auto ext = file.extension();
    if (key == "/index.html") continue;
    if (ext == ".js" && !joiner.has(key)) throw Failure{key + " is imported by no module of the page"};
    if (ext == ".css" && std::find(styles.begin(), styles.end(), key) == styles.end())
      throw Failure{key + " is named by no module of the page"};
    if (ext == ".js" || ext == ".css") continue;
    table.add(key, read_text(file));
  }
  const std::size_t assets = table.close("table");
  for (const auto& [path, text] : joiner.doors()) table.add(path, text);
  const std::size_t doors = table.close("door_table");

  std::ostringstream out;
  out << "// Generated by embed_assets: do not edit.\n#include \"shell/config.h\"\n\nnamespace shell {\nnamespace {\n"
      << table.code.str() << "}  // namespace\n\nstd::span<const Asset> embedded_assets() { return {table, " << assets
      << "}; }\n\nstd::span<const Asset> module_doors() { return {door_table, " << doors
      << "}; }\n\n}  // namespace shell\n";

  std::error_code ec;
  fs::create_directories(output.parent_path(), ec);
  std::ofstream file(output, std::ios::binary);
  file << out.str();
  if (!file.flush()) throw Failure{"cannot write " + output.string()};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: embed_assets <page-folder> <output.cpp>\n");
    return 2;
  }
  try {
    run(argv[1], argv[2]);
  } catch (const Failure& f) {
    std::fprintf(stderr, "embed_assets: %s\n", f.message.c_str());
    return 1;
  }
  return 0;
}
