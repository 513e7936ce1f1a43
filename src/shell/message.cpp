#include "shell/message.h"

#include <set>
#include <string>

namespace shell {

namespace {

// A member name as a JSON pointer token (RFC 6901).
std::string pointer_token(std::string_view key) {
  std::string out;
  for (char c : key) {
    if (c == '~')
      out += "~0";
    else if (c == '/')
      out += "~1";
    else
      out += c;
  }
  return out;
}

bool starts_member(std::string_view pointer, std::string_view prefix) {
  return pointer.starts_with(prefix) && (pointer.size() == prefix.size() || pointer[prefix.size()] == '/');
}

// Follows the parser's events to know, at each key, which object it is in.
class RepeatTracker {
 public:
  std::vector<RepeatedKey> repeated;

  bool on_event(json::parse_event_t event, const json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
      case json::parse_event_t::array_start:
        m_open.push_back(Container{event == json::parse_event_t::array_start, 0, {}, child_pointer(), {}});
        break;
      case json::parse_event_t::key:
        on_key(parsed.get<std::string>());
        break;
      case json::parse_event_t::value:
        next_element();
        break;
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        if (!m_open.empty()) m_open.pop_back();
        next_element();
        break;
    }
    return true;
  }

 private:
  struct Container {
    bool array = false;
    std::size_t index = 0;  // arrays: the element being read
    std::string key;        // objects: the member being read
    std::string pointer;
    std::set<std::string> keys;
  };
  std::vector<Container> m_open;

  std::string child_pointer() const {
    if (m_open.empty()) return "";
    const Container& parent = m_open.back();
    return parent.pointer + "/" + (parent.array ? std::to_string(parent.index) : pointer_token(parent.key));
  }

  void next_element() {
    if (!m_open.empty() && m_open.back().array) ++m_open.back().index;
  }

  void on_key(std::string key) {
    Container& object = m_open.back();
    if (!object.keys.insert(key).second) {
      // The earlier value is dropped, and with it what was noted inside it.
      const std::string member = object.pointer + "/" + pointer_token(key);
      std::erase_if(repeated, [&](const RepeatedKey& r) { return starts_member(r.object, member); });
      repeated.push_back({object.pointer, key});
    }
    object.key = std::move(key);
  }
};

}  // namespace

ParsedMessage parse_message(std::string_view text) {
  RepeatTracker tracker;
  json::parser_callback_t note = [&tracker](int, json::parse_event_t event, json& parsed) {
    return tracker.on_event(event, parsed);
  };
  ParsedMessage message;
  message.value = json::parse(text, note, false);
  if (message.value.is_discarded()) return message;
  message.repeated = std::move(tracker.repeated);
  return message;
}

std::vector<RepeatedKey> repeats_under(const std::vector<RepeatedKey>& repeated, std::string_view pointer) {
  std::vector<RepeatedKey> inside;
  for (const auto& r : repeated)
    if (starts_member(r.object, pointer)) inside.push_back({r.object.substr(pointer.size()), r.key});
  return inside;
}

bool nests_deeper_than(std::string_view text, std::size_t cap) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;  // the escaped character never ends the string
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > cap) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

}  // namespace shell
