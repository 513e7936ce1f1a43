#include "shell/message.h"

#include <string>
#include <unordered_map>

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
// Every step costs what its own key costs: a repeat is found in its object's
// set of keys, what was noted inside the dropped value is the range noted
// while that value was read, and a pointer is written out only for a repeat
// that is kept, within a count and a total size.
class RepeatTracker {
 public:
  explicit RepeatTracker(std::size_t budget) : m_budget(budget) {}

  bool on_event(json::parse_event_t event, const json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
      case json::parse_event_t::array_start:
        open(event == json::parse_event_t::array_start);
        break;
      case json::parse_event_t::key:
        on_key(parsed.get<std::string>());
        break;
      case json::parse_event_t::value:
        next_element();
        break;
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        if (!m_open.empty()) {
          finish_member(m_open.back());
          m_open.pop_back();
        }
        next_element();
        break;
    }
    return true;
  }

  std::vector<RepeatedKey> take() {
    std::vector<RepeatedKey> kept;
    for (auto& noted : m_noted)
      if (!noted.dropped) kept.push_back(std::move(noted.repeat));
    return kept;
  }

 private:
  // The notes taken while one member's value was read: [begin, end).
  struct Span {
    std::size_t begin = 0;
    std::size_t end = 0;
  };
  struct Container {
    bool array = false;
    std::size_t index = 0;        // arrays: the element being read
    std::string key;              // objects: the member being read
    bool in_member = false;       // objects: `key` has been read
    std::size_t key_length = 0;   // `key` as a pointer token
    std::size_t path_length = 0;  // this container's own pointer
    std::unordered_map<std::string, Span> members;
  };
  struct Noted {
    RepeatedKey repeat;
    bool dropped = false;
  };
  std::vector<Container> m_open;
  std::vector<Noted> m_noted;
  std::size_t m_budget;  // bytes the kept pointers and keys may still take

  void open(bool array) {
    Container child;
    child.array = array;
    if (!m_open.empty()) {
      const Container& parent = m_open.back();
      child.path_length =
          parent.path_length + 1 + (parent.array ? std::to_string(parent.index).size() : parent.key_length);
    }
    m_open.push_back(std::move(child));
  }

  void next_element() {
    if (!m_open.empty() && m_open.back().array) ++m_open.back().index;
  }

  void finish_member(Container& object) {
    if (object.in_member) object.members[object.key].end = m_noted.size();
  }

  void on_key(std::string key) {
    Container& object = m_open.back();
    finish_member(object);
    auto [member, first] = object.members.try_emplace(key);
    if (!first) {
      // The earlier value is dropped, and with it what was noted inside it.
      for (std::size_t i = member->second.begin; i < member->second.end; ++i) m_noted[i].dropped = true;
      note(key);
    }
    member->second = Span{m_noted.size(), m_noted.size()};
    object.key_length = pointer_token(key).size();
    object.key = std::move(key);
    object.in_member = true;
  }

  // The repeat of `key` in the innermost open object.
  void note(const std::string& key) {
    const std::size_t size = m_open.back().path_length + key.size();
    if (m_noted.size() >= MESSAGE_REPEAT_CAP || size > m_budget) return;
    m_budget -= size;
    std::string pointer;
    pointer.reserve(m_open.back().path_length);
    // Appended piece by piece: "/" + a temporary string trips g++ 12's false
    // -Wrestrict at -O3.
    for (std::size_t i = 0; i + 1 < m_open.size(); ++i) {
      pointer += '/';
      pointer += m_open[i].array ? std::to_string(m_open[i].index) : pointer_token(m_open[i].key);
    }
    m_noted.push_back(Noted{RepeatedKey{std::move(pointer), key}, false});
  }
};

}  // namespace

ParsedMessage parse_message(std::string_view text) {
  // What is noted never outgrows the message itself.
  RepeatTracker tracker(text.size());
  json::parser_callback_t note = [&tracker](int, json::parse_event_t event, json& parsed) {
    return tracker.on_event(event, parsed);
  };
  ParsedMessage message;
  message.value = json::parse(text, note, false);
  if (message.value.is_discarded()) return message;
  message.repeated = tracker.take();
  return message;
}

std::vector<RepeatedKey> repeats_under(const std::vector<RepeatedKey>& repeated, std::string_view pointer) {
  std::vector<RepeatedKey> inside;
  for (const auto& r : repeated)
    if (starts_member(r.object, pointer)) inside.push_back({r.object.substr(pointer.size()), r.key});
  return inside;
}

}  // namespace shell
