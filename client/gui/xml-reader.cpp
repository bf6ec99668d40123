/*
 * Parses text into a tree of nodes by recursive descent. Loading a node hands the text range to a
 * parser, which reads a start tag, its attributes and its text, then calls itself for each child
 * until the matching end tag. Progress travels in the returned pointers: non-null is where reading
 * goes on, null means an error or no further element, and the error flag in the caller's record
 * tells the two apart. The node methods below also let callers search a tree or build one by hand.
 */
#include "client/gui/xml-reader.h"

#include <cctype>
#include <cstring>

const xml_entity xml_entity_table[6] = {{"&amp;", '&'}, {"&quot;", '"'}, {"&#39;", '\''},
                                        {"&apos;", '\''}, {"&lt;", '<'},   {"&gt;", '>'}};

xml_parse_info default_xml_parse_info() { return xml_parse_info{}; }

namespace {

// The cast is needed because std::isspace is undefined for negative values, which bytes above 0x7F
// give where char is signed.
bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// One parse over [start, end): every scan stops at `end`.
class xml_parser {
 public:
  xml_parser(const char* start, const char* end, xml_parse_info& info)
      : start_(start), end_(end), info_(info) {}

  const char* element(xml_node& node, const char* at, int depth);

 private:
  // Always returns null, so a caller can record the error and leave in one statement.
  const char* fail(const char* at, int code, const std::string& message) {
    if (!info_.error) {
      info_.error = true;
      info_.error_offset = static_cast<std::size_t>((at ? at : end_) - start_);
      info_.error_code = code;
      info_.error_message = message;
    }
    return nullptr;
  }

  const char* skip_space(const char* at) const {
    while (at < end_ && is_space(*at)) ++at;
    return at;
  }

  // The first character at or after `at` that `stop` accepts, passing over
  // escaped characters; null when the text ends first.
  template <class Stop>
  const char* find(const char* at, Stop stop) const {
    for (; at < end_; ++at) {
      if (*at == info_.escape) {
        // The escape and the character after it are passed as a pair, so \" inside a quoted value
        // does not close it. An escape at the very end leaves nothing to pair with and counts as
        // not found.
        if (++at == end_) return nullptr;
        continue;
      }
      if (stop(*at)) return at;
    }
    return nullptr;
  }

  const char* find_char(const char* at, char wanted) const {
    return find(at, [wanted](char c) { return c == wanted; });
  }

  std::string copy_value(const char* from, const char* to) const;
  const char* attributes(xml_node& node, const char* at);

  const char* start_;
  const char* end_;
  xml_parse_info& info_;
};

// Works in a fixed order: trim the raw text, drop the escapes, then decode the references. With
// the default options, the raw text "  a\>b &lt; " becomes "a>b <".
std::string xml_parser::copy_value(const char* from, const char* to) const {
  if (info_.trim_values) {
    while (from < to && is_space(*from)) ++from;
    while (to > from && is_space(to[-1])) --to;
  }
  std::string value;
  value.reserve(static_cast<std::size_t>(to - from));
  for (const char* at = from; at < to; ++at) {
    // An escape that is the last character left after trimming has nothing to protect and is kept
    // as it is.
    if (*at == info_.escape && at + 1 < to) ++at;
    value += *at;
  }
  return info_.decode_references ? xml_decode_entities(value) : value;
}

const char* xml_parser::attributes(xml_node& node, const char* at) {
  for (;;) {
    at = skip_space(at);
    if (at == end_) return fail(at, xml_error_not_closed, "Element must be closed.");
    // The '>' or '/' is left unread, because element uses it to tell an open tag from a
    // self-closed one.
    if (*at == '>' || *at == '/') return at;
    const char* name_end = find(at, [](char c) { return is_space(c) || c == '=' || c == '>' || c == '/'; });
    if (name_end == nullptr) return fail(at, xml_error_attribute, "<" + node.name + "> attribute has error ");
    std::string attr_name(at, name_end);
    at = skip_space(name_end);
    std::string attr_value;
    // Without an equals sign the attribute is still added, with an empty value: <a checked> gives
    // "checked" the value "".
    if (at < end_ && *at == '=') {
      at = skip_space(at + 1);
      if (at < end_ && (*at == '"' || *at == '\'')) {
        const char* close = find_char(at + 1, *at);
        if (close == nullptr) return fail(at, xml_error_attribute, "<" + node.name + "> attribute has error ");
        attr_value = copy_value(at + 1, close);
        at = close + 1;
      } else {
        // Unlike a name, an unquoted value does not stop at a slash, so b=x/y gives "x/y".
        const char* value_end = find(at, [](char c) { return is_space(c) || c == '>'; });
        if (value_end == nullptr) return fail(at, xml_error_attribute, "<" + node.name + "> attribute has error ");
        attr_value = copy_value(at, value_end);
        at = value_end;
      }
    }
    node.append_attr(attr_name, attr_value);
  }
}

const char* xml_parser::element(xml_node& node, const char* at, int depth) {
  node.clear();
  node.name.clear();
  node.value.clear();
  // Text before the first '<' is skipped, and null without an error means that no element is left.
  at = find_char(at, '<');
  if (at == nullptr) return nullptr;
  // The end tag belongs to the caller, so it is returned unread and this node keeps its empty
  // name.
  if (at + 1 < end_ && at[1] == '/') return at;
  // The limit bounds the recursion and so the stack. The outermost element has depth 0, so depth
  // 64 still parses and 65 fails.
  if (depth > xml_max_depth) return fail(at, xml_error_too_deep, "Elements are nested too deeply.");

  const char* name_start = at + 1;
  const char* name_end = find(name_start, [](char c) { return is_space(c) || c == '/' || c == '>'; });
  if (name_end == nullptr) return fail(at, xml_error_not_closed, "Element must be closed.");
  node.name = std::string(name_start, name_end);

  at = attributes(node, name_end);
  if (at == nullptr) return nullptr;
  if (*at == '/') {
    if (at + 1 < end_ && at[1] == '>') return at + 2;
    return fail(at, xml_error_not_closed, "Element must be closed.");
  }

  const std::string closing = " must be closed with </" + node.name + ">";
  ++at;  // past '>'
  const char* text_end = find_char(at, '<');
  if (text_end == nullptr) return fail(at, xml_error_missing_end, node.name + closing);
  node.value = copy_value(at, text_end);
  at = text_end;

  // Each pass reads one child, then checks for this element's end tag. For <a></a> the first pass
  // meets "</a>" at once: the child comes back nameless and is dropped, and the end tag is then
  // matched here.
  while (at < end_) {
    auto child = std::make_unique<xml_node>();
    child->parent = &node;
    const char* after = element(*child, at, depth + 1);
    if (after == nullptr) {
      // A recorded error is passed up unchanged; otherwise the text ran out, which is reported
      // after the loop.
      if (info_.error) return nullptr;
      break;  // no further element: the end tag is missing
    }
    if (!child->name.empty()) node.children.push_back(std::move(child));
    at = after;
    if (end_ - at >= 2 && at[0] == '<' && at[1] == '/') {
      const char* tag = skip_space(at + 2);
      const char* tag_end = find(tag, [](char c) { return is_space(c) || c == '>'; });
      if (tag_end == nullptr) return fail(at, xml_error_missing_end, "it" + closing);
      std::string end_name(tag, tag_end);
      // The comparison is exact, so upper and lower case must match.
      if (end_name != node.name)
        return fail(at, xml_error_wrong_end, "'<" + node.name + "> ... </" + end_name + ">' is not wel-formed.");
      if (*tag_end != '>') {
        // White space is allowed before the closing bracket, as in </a >.
        const char* close = skip_space(tag_end);
        if (close < end_ && *close == '>') return close + 1;
      }
      return tag_end + 1;
    }
    // Text after a child becomes the value only while the value is still empty: <a><b/>text</a>
    // gives "text". Once there is a value, later text is skipped by the search for the next '<'.
    if (node.value.empty() && at < end_ && *at != '<') {
      text_end = find_char(at, '<');
      if (text_end == nullptr) break;
      node.value = copy_value(at, text_end);
      at = text_end;
    }
  }
  return fail(at, xml_error_missing_end, "it" + closing);
}

}  // namespace

const char* xml_node::load(const char* text, const char* end, xml_parse_info& info) {
  if (text == nullptr || end == nullptr || end < text) return nullptr;
  return xml_parser(text, end, info).element(*this, text, 0);
}

bool xml_node::load(const std::string& text, xml_parse_info& info) {
  const char* start = text.data();
  // The name test is needed because a text that starts with an end tag returns a position, not
  // null, yet leaves the node nameless. Anything after the first element is not looked at.
  return load(start, start + text.size(), info) != nullptr && !info.error && !name.empty();
}

xml_node* xml_node::child_at(int index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= children.size()) return nullptr;
  return children[static_cast<std::size_t>(index)].get();
}

xml_attr* xml_node::find_attr(const std::string& attr_name) const {
  for (const auto& attr : attributes)
    if (attr->name == attr_name) return attr.get();
  return nullptr;
}

const char* xml_node::get_attr_value(const std::string& attr_name) const {
  xml_attr* attr = find_attr(attr_name);
  // The pointer leads into the attribute's own string, so it is good only until that value changes
  // or the attribute is deleted. Null means absent, "" means present but empty.
  return attr ? attr->value.c_str() : nullptr;
}

xml_node* xml_node::append_child(const std::string& child_name, const std::string& child_value) {
  auto child = std::make_unique<xml_node>();
  child->name = child_name;
  child->value = child_value;
  child->parent = this;
  // Nodes are allocated one by one, so the returned pointer stays valid when the vector grows.
  // This node owns the child.
  children.push_back(std::move(child));
  return children.back().get();
}

xml_attr* xml_node::append_attr(const std::string& attr_name, const std::string& attr_value) {
  // Names are not checked for duplicates; find_attr returns the earliest one.
  attributes.push_back(std::make_unique<xml_attr>(xml_attr{attr_name, attr_value, this}));
  return attributes.back().get();
}

xml_attr* xml_node::append_control_id(const std::string& id) { return append_attr("controlID", id); }

// Name and value stay as they are, which is why element empties them itself.
void xml_node::clear() {
  children.clear();
  attributes.clear();
}

std::string xml_decode_entities(const std::string& text) {
  std::string decoded;
  decoded.reserve(text.size());
  // One pass from left to right, and decoded characters are not read again: "&amp;lt;" becomes
  // "&lt;", not "<".
  for (std::size_t at = 0; at < text.size();) {
    bool replaced = false;
    for (const auto& entity : xml_entity_table) {
      std::size_t length = std::strlen(entity.reference);
      // compare clips the range at the end of the text, so a cut-off reference such as "&am"
      // simply fails to match and is copied as it stands.
      if (text.compare(at, length, entity.reference) == 0) {
        decoded += entity.character;
        at += length;
        replaced = true;
        break;
      }
    }
    if (!replaced) decoded += text[at++];
  }
  return decoded;
}
