// Writes generated ".nup" packages and unpacks them with the launcher's own
// code, for the benchmark and for checks by hand.
//
//   nupgen zstd OUT --mib N [--files F] [--frames K] [--toc-first] [--align A]
//   nupgen stored OUT --mib N [--files F] [--toc-first] [--align A]
//   nupgen small OUT --files F [--max-bytes B]
//   nupgen sample OUT [--toc-first]  base, update and DLC packages, a few files
//   nupgen blobs PACKAGE DIR         each file's stored bytes as DIR/<index>.zst or .bin
//   nupgen unpack PACKAGE DIR        unpacks as an import does (the marker included)

#include "../common/nupgen.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "nup/format.h"
#include "nup/import.h"
#include "nup/unpack.h"

namespace {

namespace fs = std::filesystem;

// The defaults hold for any command, and each generator reads only the fields it needs:
// small_files looks at files and max_bytes, sample gets toc_first alone. An option the chosen
// command has no use for is accepted and has no effect.
struct Options {
  std::uint64_t mib = 1024;
  std::uint64_t files = 16;
  int frames = 4;
  std::uint64_t max_bytes = 4096;
  bool toc_first = false;
  std::uint64_t align = 1;
};

Options parse(int argc, char** argv, int from) {
  Options o;
  for (int i = from; i < argc; ++i) {
    std::string a = argv[i];
    // Advances the loop's own i, so the value is consumed here and is not looked at again as an
    // option. Text that is not a number makes std::stoull throw, which main reports like the other
    // errors, with exit status 1.
    auto next = [&]() -> std::uint64_t {
      if (i + 1 >= argc) throw std::runtime_error("missing value after " + a);
      return std::stoull(argv[++i]);
    };
    if (a == "--mib") {
      o.mib = next();
    } else if (a == "--files") {
      o.files = next();
    } else if (a == "--frames") {
      o.frames = static_cast<int>(next());
    } else if (a == "--max-bytes") {
      o.max_bytes = next();
    } else if (a == "--align") {
      o.align = next();
    } else if (a == "--toc-first") {
      o.toc_first = true;
    } else {
      throw std::runtime_error("unknown option " + a);
    }
  }
  return o;
}

// F files of generated content adding up to N MiB, in romfs folders of up to 1000 files.
nupgen::Raw big_files(const Options& o, nupgen::Codec codec) {
  std::uint64_t total = o.mib << 20;
  std::vector<nupgen::Node> dirs;
  std::vector<nupgen::Node> batch;
  for (std::uint64_t i = 0; i < o.files; ++i) {
    // Each size is the difference of two running shares, so the rounding cancels and the sizes add
    // up to total exactly. One MiB in 3 files gives 349525, 349525 and 349526 bytes; total / files
    // for each would lose a byte.
    std::uint64_t size = total * (i + 1) / o.files - total * i / o.files;
    batch.push_back(nupgen::node(
        nupgen::file(fmt::format("file{:06}.bin", i), nupgen::Content::make(size, i + 1), codec, o.frames)));
    // Closes a folder at 1000 files or at the last file, so a partial batch is not lost: 2500
    // files give dir000 and dir001 with 1000 each and dir002 with 500. The clear afterwards is
    // needed because a moved-from vector has no specified content.
    if (batch.size() == 1000 || i + 1 == o.files) {
      dirs.push_back(nupgen::node(nupgen::folder(fmt::format("dir{:03}", dirs.size()), std::move(batch))));
      batch.clear();
    }
  }
  auto exefs = nupgen::folder("exefs", {nupgen::node(nupgen::file("main", "main"))});
  auto r = nupgen::build({nupgen::base(exefs, nupgen::folder("romfs", std::move(dirs)))}, o.toc_first);
  r.align = std::max<std::uint64_t>(1, o.align);
  return r;
}

nupgen::Raw small_files(const Options& o) {
  std::vector<nupgen::Node> dirs;
  std::vector<nupgen::Node> batch;
  for (std::uint64_t i = 0; i < o.files; ++i) {
    // The product scatters the sizes over 1 to max_bytes without a random source, so a rerun gives
    // the same ones and no file is empty. With 4096, file 0 gets 1 byte, file 1 gets 2482 and file
    // 2 gets 867.
    std::uint64_t size = 1 + (i * 2654435761u) % o.max_bytes;
    batch.push_back(nupgen::node(nupgen::file(fmt::format("f{:06}.dat", i), nupgen::Content::make(size, i + 1))));
    if (batch.size() == 1000 || i + 1 == o.files) {
      dirs.push_back(nupgen::node(nupgen::folder(fmt::format("dir{:03}", dirs.size()), std::move(batch))));
      batch.clear();
    }
  }
  return nupgen::build({nupgen::base(nupgen::folder("exefs"), nupgen::folder("romfs", std::move(dirs)))});
}

nupgen::Raw sample(bool toc_first) {
  using nupgen::Codec;
  using nupgen::node;
  // Goes into both the base package and the DLC, so the two carry a file with the same name and
  // bytes.
  auto shared = nupgen::folder("Shared", {node(nupgen::file("readme.txt", "shared text\n"))});
  return nupgen::build(
      {nupgen::base(
           nupgen::folder("exefs", {node(nupgen::file("main", nupgen::Content::make(3000, 1), Codec::Zstd, 2)),
                                    node(nupgen::file("main.npdm", "npdm"))}),
           nupgen::folder("romfs", {node(nupgen::folder("Data", {node(nupgen::file("a.bin", "abc"))})), node(shared)})),
       nupgen::update(196608, nupgen::folder("exefs", {node(nupgen::file("main", "patched", Codec::Zstd))}),
                      nupgen::folder("romfs")),
       nupgen::dlc(0x0100F1E2D3C4B001, nullptr, nupgen::folder("romfs", {node(shared)}))},
      toc_first);
}

int blobs(const fs::path& package, const fs::path& dir) {
  auto archive = nup::open_nup(package);
  if (!archive) throw std::runtime_error(archive.error());
  fs::create_directories(dir);
  // One buffer of 1 MiB serves all files, so it need not grow with them: 2.5 MiB of stored bytes
  // are copied in three rounds, the last of 512 KiB.
  std::vector<char> buf(1 << 20);
  for (std::uint64_t i = 0; i < archive->toc.file_count(); ++i) {
    nup::NupFile f = archive->toc.file(i);
    std::ofstream out(dir / fmt::format("{:06}.{}", i, f.compression == 1 ? "zst" : "bin"), std::ios::binary);
    for (std::uint64_t at = 0; at < f.stored_length;) {
      auto n = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), f.stored_length - at));
      auto got = archive->file.read_at(f.data_offset + at, buf.data(), n);
      // A short read counts as a failure, since the lines below write out and step over n bytes
      // whatever arrived.
      if (!got || *got != n) throw std::runtime_error("cannot read the package");
      out.write(buf.data(), static_cast<std::streamsize>(n));
      at += n;
    }
  }
  return 0;
}

int unpack(const fs::path& package, const fs::path& dir) {
  nup::NupProgressThrottle throttle;
  std::uint64_t events = 0;
  auto start = std::chrono::steady_clock::now();
  auto r = nup::unpack_nup(package, dir, [&](std::uint64_t done, std::uint64_t total, std::string_view) {
    if (throttle.due(done, total)) ++events;
  });
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().c_str());
    return 1;
  }
  std::printf("unpacked in %.3f s, %llu progress events\n", seconds, static_cast<unsigned long long>(events));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: nupgen zstd|stored|small|sample|blobs|unpack ...\n");
    return 2;
  }
  std::string cmd = argv[1];
  try {
    // These two take a folder as argv[3], which parse would refuse as an unknown option, so they
    // are handled before it. With no folder given they fall through to the unknown command answer
    // and status 2.
    if (cmd == "blobs" && argc == 4) return blobs(argv[2], argv[3]);
    if (cmd == "unpack" && argc == 4) return unpack(argv[2], argv[3]);
    Options o = parse(argc, argv, 3);
    nupgen::Raw r;
    if (cmd == "zstd") {
      r = big_files(o, nupgen::Codec::Zstd);
    } else if (cmd == "stored") {
      r = big_files(o, nupgen::Codec::Stored);
    } else if (cmd == "small") {
      r = small_files(o);
    } else if (cmd == "sample") {
      r = sample(o.toc_first);
    } else {
      std::fprintf(stderr, "unknown command %s\n", cmd.c_str());
      return 2;
    }
    // Reached only with a finished package, so a bad option or command leaves OUT untouched.
    nupgen::write_file(r, argv[2]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "nupgen: %s\n", e.what());
    return 1;
  }
  return 0;
}
