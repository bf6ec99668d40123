// A small, forgiving XML reader for dialog descriptions: elements with
// attributes, text values and children, six character references and a
// backslash escape. The first error of a parse is kept with its code,
// position and message; errors never throw. The same tree type holds the
// results documents that described dialogs build.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class xml_node;

struct xml_attr {
  std::string name;
  std::string value;
  xml_node* parent = nullptr;
};

struct xml_entity {
  const char* reference;
  char character;
};

// The references in the order they are tried.
extern const xml_entity xml_entity_table[6];

// Error codes of a parse.
enum xml_error_code {
  xml_error_not_closed = 1,     // "Element must be closed."
  xml_error_missing_end = 2,    // "... must be closed with </...>"
  xml_error_wrong_end = 3,      // "'<a> ... </b>' is not wel-formed."
  xml_error_attribute = 4,      // "<a> attribute has error "
  xml_error_too_deep = 5,       // nesting beyond xml_max_depth
};

// Elements nested deeper than this end the parse with xml_error_too_deep.
constexpr int xml_max_depth = 64;

// Options and the outcome of one parse. Each parse gets its own record.
struct xml_parse_info {
  bool trim_values = true;
  bool decode_references = true;
  char escape = '\\';
  bool error = false;
  std::size_t error_offset = 0;  // from the start of the text given to the first load
  int error_code = 0;
  std::string error_message;
};

// A fresh record with the default options.
xml_parse_info default_xml_parse_info();

class xml_node {
 public:
  xml_node() = default;
  xml_node(const xml_node&) = delete;
  xml_node& operator=(const xml_node&) = delete;

  std::string name;
  std::string value;
  xml_node* parent = nullptr;
  std::vector<std::unique_ptr<xml_node>> children;
  std::vector<std::unique_ptr<xml_attr>> attributes;

  // Parses one element of [text, end) into this element (cleared first).
  // Returns the position after it, the position of an end tag ("</") found
  // first, or null on error or when the text holds no element.
  const char* load(const char* text, const char* end, xml_parse_info& info);
  // The whole text; true when an element was read without error.
  bool load(const std::string& text, xml_parse_info& info);

  // Null when the index is out of range (negative included).
  xml_node* child_at(int index) const;
  xml_attr* find_attr(const std::string& attr_name) const;
  // The value of the first attribute of that name, or null.
  const char* get_attr_value(const std::string& attr_name) const;

  xml_node* append_child(const std::string& child_name, const std::string& child_value);
  xml_attr* append_attr(const std::string& attr_name, const std::string& attr_value);
  xml_attr* append_control_id(const std::string& id);

  // Deletes the children and the attributes.
  void clear();
};

// A copy with every reference of xml_entity_table replaced by its character.
std::string xml_decode_entities(const std::string& text);
