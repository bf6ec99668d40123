/*
 * Runs the XML reader through xml_node::load and checks what a load leaves behind: the returned
 * result, the filled xml_parse_info and the tree below the root. Fixed texts pin the error codes,
 * the depth limit and the decoding of values, while the fixture files serve both as direct cases
 * and as seeds for random edits. Each load gets a fresh info from default_xml_parse_info, so an
 * error of an earlier load cannot be taken for its own. The mutated inputs end in check_tree,
 * which walks the result, complete or not.
 */
#include "client/gui/xml-reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

namespace {

// One text and the outcome it must give; a row with code 0 has an empty message, because info must
// then hold none.
struct parse_case {
  const char* name;
  std::string text;
  int code;  // 0: parses
  std::string message;
};

class XmlErrors : public ::testing::TestWithParam<parse_case> {};

TEST_P(XmlErrors, CodeAndMessage) {
  const parse_case& c = GetParam();
  xml_node root;
  xml_parse_info info = default_xml_parse_info();
  bool ok = root.load(c.text, info);
  EXPECT_EQ(ok, c.code == 0);
  EXPECT_EQ(info.error_code, c.code);
  EXPECT_EQ(info.error_message, c.message);
  // The offset may equal the size, as an error can lie at the very end: for "<abc" the values 0 to
  // 4 pass.
  EXPECT_LE(info.error_offset, c.text.size());
}

// The last argument turns a row's name into the test's suffix, as in
// Table/XmlErrors.CodeAndMessage/WrongEnd, so names must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, XmlErrors,
    ::testing::Values(
        parse_case{"Fine", "<a x=\"1\"><b/>text</a>", 0, ""},
        parse_case{"SlashNotBeforeGt", "<a/b>", 1, "Element must be closed."},
        parse_case{"TagCutOff", "<a x=\"1\"", 1, "Element must be closed."},
        parse_case{"NameCutOff", "<abc", 1, "Element must be closed."},
        parse_case{"NoTextEnd", "<a>text", 2, "a must be closed with </a>"},
        parse_case{"ChildrenWithoutEnd", "<a><b/>", 2, "it must be closed with </a>"},
        parse_case{"EndTagCutOff", "<a><b/></a", 2, "it must be closed with </a>"},
        parse_case{"WrongEnd", "<a><b></c></a>", 3, "'<b> ... </c>' is not wel-formed."},
        parse_case{"QuoteNeverCloses", "<a x=\"1></a>", 4, "<a> attribute has error "},
        parse_case{"UnquotedValueCutOff", "<a x=1", 4, "<a> attribute has error "},
        // The element's name is text of the input: never a format string.
        parse_case{"PercentInNames", "<%s%n><%x></%d></%s%n>", 3, "'<%x> ... </%d>' is not wel-formed."},
        parse_case{"FirstErrorKept", "<a><b></c><d/></a>", 3, "'<b> ... </c>' is not wel-formed."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(XmlReader, NestingIsBounded) {
  // Both loops include the bound, so depth counts the levels below the root element: nested(0) is
  // "<e></e>", and nested(2) has three elements inside one another.
  auto nested = [](int depth) {
    std::string text;
    for (int i = 0; i <= depth; ++i) text += "<e>";
    for (int i = 0; i <= depth; ++i) text += "</e>";
    return text;
  };
  xml_node root;
  xml_parse_info info = default_xml_parse_info();
  EXPECT_TRUE(root.load(nested(xml_max_depth), info));
  xml_parse_info deep = default_xml_parse_info();
  // One level more than the text accepted above, so the two calls together fix the limit at
  // exactly xml_max_depth.
  EXPECT_FALSE(root.load(nested(xml_max_depth + 1), deep));
  EXPECT_EQ(deep.error_code, xml_error_too_deep);
  xml_parse_info very_deep = default_xml_parse_info();
  EXPECT_FALSE(root.load(nested(100000), very_deep));  // no stack overflow
  EXPECT_EQ(very_deep.error_code, xml_error_too_deep);
}

TEST(XmlReader, EntitiesEscapesValuesAndChildren) {
  xml_node root;
  xml_parse_info info = default_xml_parse_info();
  // ASSERT ends the test on failure, since the checks below would otherwise walk a tree that was
  // not built.
  ASSERT_TRUE(root.load(orx::test::read_binary_file(ORX_SOURCE_DIR "/tests/fixtures/xml/escapes.xml"), info))
      << info.error_message;
  EXPECT_EQ(root.name, "a");
  EXPECT_STREQ(root.get_attr_value("x"), "it's");
  EXPECT_STREQ(root.get_attr_value("y"), "say \"hi\"");
  EXPECT_STREQ(root.get_attr_value("z"), "bare");
  EXPECT_STREQ(root.get_attr_value("q"), "");
  // A missing attribute gives null while the empty q above gives "", so a caller can tell the two
  // apart.
  EXPECT_EQ(root.get_attr_value("missing"), nullptr);
  EXPECT_EQ(root.value, "t<u");  // text before the first child; the tail is not kept
  ASSERT_EQ(root.children.size(), 3u);
  EXPECT_EQ(root.child_at(0)->value, "inner");
  EXPECT_EQ(root.child_at(1)->name, "c");
  EXPECT_TRUE(root.child_at(1)->value.empty());
  EXPECT_TRUE(root.child_at(1)->children.empty());
  EXPECT_STREQ(root.child_at(2)->get_attr_value("k"), "v");
  EXPECT_EQ(root.child_at(2)->value, "d-text");
  EXPECT_EQ(root.child_at(2)->parent, &root);
  // With three children the valid indexes are 0 to 2; one step outside at either end must give
  // null.
  EXPECT_EQ(root.child_at(3), nullptr);
  EXPECT_EQ(root.child_at(-1), nullptr);
}

TEST(XmlReader, TextBetweenLaterChildrenIsTheValueOnlyWhenThereWasNone) {
  xml_node root;
  xml_parse_info info = default_xml_parse_info();
  // The blanks before b trim to nothing, so the value is still empty when " later " arrives and
  // fills it; " last " comes too late.
  ASSERT_TRUE(root.load(std::string("<a>  <b/> later <c/> last </a>"), info));
  EXPECT_EQ(root.value, "later");
}

TEST(XmlReader, OptionsOff) {
  xml_node root;
  xml_parse_info info = default_xml_parse_info();
  // With both options left on, the element's text would become "x<y"; switched off, its blanks and
  // the reference must come through unchanged.
  info.trim_values = false;
  info.decode_references = false;
  ASSERT_TRUE(root.load(std::string("<a v=' &amp; '> x&lt;y </a>"), info));
  EXPECT_STREQ(root.get_attr_value("v"), " &amp; ");
  EXPECT_EQ(root.value, " x&lt;y ");
}

TEST(XmlReader, DecodeEntitiesTable) {
  EXPECT_EQ(xml_decode_entities("a&lt;b"), "a<b");
  EXPECT_EQ(xml_decode_entities("&amp;lt;"), "&lt;");  // one pass
  EXPECT_EQ(xml_decode_entities("&quot;&#39;&apos;&gt;&amp;"), "\"''>&");
  // Neither an unknown name nor a lone ampersand is an error; both stay as written.
  EXPECT_EQ(xml_decode_entities("&unknown; &"), "&unknown; &");
}

TEST(XmlReader, BuildsTreesAndClears) {
  xml_node root;
  root.name = "results";
  xml_node* child = root.append_child("comment", "gut");
  EXPECT_EQ(child->parent, &root);
  xml_attr* id = child->append_control_id("1001");
  EXPECT_EQ(id->parent, child);
  EXPECT_STREQ(child->get_attr_value("controlID"), "1001");
  // clear drops the children but keeps the node's own name; child and id are not used after it.
  root.clear();
  EXPECT_TRUE(root.children.empty());
  EXPECT_EQ(root.name, "results");
}

// Every file of the fixture folder is replayed: the seeds of the mutation
// loop and inputs that once broke the reader.
TEST(XmlReader, FixturesReplay) {
  struct expected {
    const char* file;
    int code;
  } files[] = {{"dialog.xml", 0}, {"escapes.xml", 0}, {"mismatch.xml", 3}, {"unclosed.xml", 2}};
  for (const auto& f : files) {
    xml_node root;
    xml_parse_info info = default_xml_parse_info();
    std::string text = orx::test::read_binary_file(std::string(ORX_SOURCE_DIR "/tests/fixtures/xml/") + f.file);
    // The returned result is not needed, as error_code tells both success (0) and the kind of
    // failure.
    root.load(text, info);
    EXPECT_EQ(info.error_code, f.code) << f.file << ": " << info.error_message;
  }
}

// Called with 0 for the root and one more for each level down. It returns void because the ASSERT
// macros need that, and a failed one leaves only the current call.
void check_tree(const xml_node& node, int depth) {
  ASSERT_LE(depth, xml_max_depth + 1);
  for (const auto& child : node.children) {
    ASSERT_EQ(child->parent, &node);
    check_tree(*child, depth + 1);
  }
  for (const auto& attr : node.attributes) ASSERT_EQ(attr->parent, &node);
}

// A seeded mutation loop over the fixtures: each input sits in a block of
// exactly its size, so the sanitizer build catches any read past its end.
TEST(XmlReader, SeededMutationsNeverReadPastTheText) {
  std::vector<std::string> seeds;
  for (const auto& entry : std::filesystem::directory_iterator(ORX_SOURCE_DIR "/tests/fixtures/xml"))
    seeds.push_back(orx::test::read_binary_file(entry.path().string()));
  // An empty folder would make the modulo by seeds.size() below divide by zero.
  ASSERT_FALSE(seeds.empty());
  // Edits draw one character at a time, so "&amp;" is not inserted as a whole; the entities only
  // make & more likely, as it stands here three times.
  const std::string alphabet = "<>/=\"'\\& \t\n!?&amp;&lt;ab";
  // The fixed seed gives the same sequence of numbers in each run.
  std::mt19937 random(20261227);
  for (int round = 0; round < 20000; ++round) {
    std::string text = seeds[random() % seeds.size()];
    int edits = 1 + static_cast<int>(random() % 6);
    // An erase or a resize can leave nothing, and random() % 0 must not be reached, so an empty
    // text ends the edits.
    for (int e = 0; e < edits && !text.empty(); ++e) {
      std::size_t at = random() % text.size();
      // at is a valid index here. erase and substr cut their length at the end of the text: at
      // index 5 of 7 characters, erasing 8 removes 2.
      switch (random() % 5) {
        case 0: text[at] = alphabet[random() % alphabet.size()]; break;
        case 1: text.insert(at, 1, alphabet[random() % alphabet.size()]); break;
        case 2: text.erase(at, 1 + random() % 8); break;
        case 3: text.insert(at, text.substr(random() % text.size(), random() % 32)); break;
        case 4: text.resize(at); break;
      }
    }
    // A std::string keeps a terminator behind its last character, which could hide a read one past
    // the end; this block has none.
    auto block = std::make_unique<char[]>(text.size());
    std::copy(text.begin(), text.end(), block.get());
    const char* start = block.get();
    const char* end = start + text.size();
    xml_node root;
    xml_parse_info info = default_xml_parse_info();
    const char* after = root.load(start, end, info);
    if (after != nullptr) {
      ASSERT_GE(after, start);
      ASSERT_LE(after, end);
    }
    if (info.error) {
      ASSERT_GE(info.error_code, 1);
      ASSERT_LE(info.error_code, 5);
      ASSERT_FALSE(info.error_message.empty());
      ASSERT_LE(info.error_offset, text.size());
    }
    // Failed loads are checked as well, so even a partly built tree must have correct parent
    // links.
    check_tree(root, 0);
  }
}

}  // namespace
