/*
 * Pins down the text, ownership and position data of the two exception families. A vora exception
 * formats its message from a template chosen by its code and owns a cloned chain of causes, which
 * its description prints as one line of code and message per link. Named classes add the place of
 * the throw to that message. A kstd exception instead keeps its path, message and position as
 * separate fields of a frame.
 */
#include <gtest/gtest.h>

#include "vora-rpt/core/kstd-exception.h"
#include "vora-rpt/core/vora-exception.h"

#include <windows.h>

#include <memory>
#include <string>

namespace {

using vora::exception;

// The quoted text ends up as the last part of the message, after the class name and position.
VORA_NAMED_EXCEPTION(sample_parse_e, "error parsing sample");

// Arguments after the cause fill the template, so 24003 with "Bad.\r\n", "ReleaseSemaphore" and
// 298 gives "system error: Bad.\r\n (ReleaseSemaphore, 298)". A code with no template, such as
// 12345, drops its arguments and names the code instead.
TEST(Exception, MessageComesFromTheCodeTemplate) {
  struct {
    int code;
    exception thrown;
    std::string message;
  } cases[] = {
      {26002, exception("object::Release", 26002, nullptr),
       "can not decrease reference count - object has been deleted"},
      {20000, exception("x", 20000, nullptr), ""},
      {24003, exception("semaphore::post", 24003, nullptr, "Bad.\r\n", "ReleaseSemaphore", 298),
       "system error: Bad.\r\n (ReleaseSemaphore, 298)"},
      {20004, exception("f", 20004, nullptr, std::string("from a std::string")),
       "runtime error: from a std::string"},
      {12345, exception("f", 12345, nullptr, "ignored", 7),
       "no exception description found for code 12345"},
      {23004, exception("kv", 23004, nullptr), "no exception description found for code 23004"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.thrown.code(), c.code);
    EXPECT_EQ(c.thrown.message(), c.message) << c.code;
    EXPECT_EQ(c.thrown.description(), std::to_string(c.code) + ":" + c.message);
    EXPECT_EQ(c.thrown.cause(), nullptr);
  }
  EXPECT_EQ(exception("object::Release", 26002, nullptr).where(), "object::Release");
}

TEST(Exception, TemplateTableCoversItsRangeAndReportsGaps) {
  EXPECT_EQ(exception::template_of(24707), "failed to create new semaphore lock");
  EXPECT_EQ(exception::template_of(20006), "'%s' thrown in %s:%d:%s '%s'");
  EXPECT_EQ(exception::template_of(22024),
            "remote peer certificate check failed with error code %ld");
  EXPECT_EQ(exception::template_of(26004),
            "wrong date time format - supported YYYY-MM-DD HH:MM:SS");
  EXPECT_EQ(exception::template_of(22022), "no exception description found for code 22022");
}

// Here the string stands before the cause, which selects the constructor that takes a finished
// message; after the cause it would be a template argument.
TEST(Exception, ReadyMessageIsKeptAsGiven) {
  exception ready("where", 20004, std::string("%s stays as written"), nullptr);
  EXPECT_EQ(ready.message(), "%s stays as written");
}

// The limit covers the whole formatted message: the 15 characters of "runtime error: " leave room
// for 1008 of the 5000 x's.
TEST(Exception, LongArgumentsAreCutAt1023Bytes) {
  const std::string huge(5000, 'x');
  exception cut("f", 20004, nullptr, huge.c_str());
  EXPECT_EQ(cut.message().size(), 1023u);
  EXPECT_EQ(cut.message().substr(0, 15), "runtime error: ");
}

TEST(Exception, CauseChainDescribesInnermostFirst) {
  exception innermost("semaphore::post", 24003, nullptr, "Too many.\r\n", "ReleaseSemaphore", 298);
  exception middle("semaphore::post", 24706, &innermost);
  exception outer("vora::lock::lock", 24707, &middle);
  EXPECT_EQ(outer.description(),
            "24003:system error: Too many.\r\n (ReleaseSemaphore, 298)\n"
            "24706:failed to post semaphore\n"
            "24707:failed to create new semaphore lock");
  EXPECT_EQ(outer.root_cause().code(), 24003);
  // Without a cause, an exception is its own root, so callers need no null check.
  EXPECT_EQ(&innermost.root_cause(), &innermost);
  ASSERT_NE(outer.cause(), nullptr);
  EXPECT_NE(outer.cause(), &middle) << "the cause is cloned, the thrower keeps its own";
  EXPECT_EQ(outer.cause()->code(), 24706);
}

TEST(Exception, CopiesOwnIndependentChains) {
  // The inner exception dies at the end of this statement, so the outer one must have cloned it by
  // then.
  auto first = std::make_unique<exception>(
      "outer", 24705, std::make_unique<exception>("inner", 20003, nullptr, "x").get());
  exception copy(*first);
  exception assigned("other", 20000, nullptr);
  assigned = *first;
  // Destroying the source before the checks would expose a copy or assignment that still shared
  // its chain.
  first.reset();
  ASSERT_NE(copy.cause(), nullptr);
  EXPECT_EQ(copy.cause()->description(), "20003:pre/postcondition failed: x");
  EXPECT_EQ(assigned.description(),
            "20003:pre/postcondition failed: x\n24705:failed to wait for semaphore");
}

// The source belongs to the target's own chain, so assignment has to copy it before releasing the
// old cause.
TEST(Exception, AssigningItsOwnCauseIsSafe) {
  exception inner("inner", 20003, nullptr, "kept");
  exception outer("outer", 24705, &inner);
  outer = *outer.cause();
  EXPECT_EQ(outer.description(), "20003:pre/postcondition failed: kept");
}

// Cloning keeps code and text but loses the derived type, so a cloned cause can't be recognised by
// its named class.
TEST(Exception, CloneOfANamedClassIsAPlainException) {
  sample_parse_e named(__FILE__, 42, "sample::pop");
  std::unique_ptr<exception> clone = named.clone();
  EXPECT_EQ(dynamic_cast<sample_parse_e*>(clone.get()), nullptr);
  EXPECT_EQ(clone->description(), named.description());
}

TEST(Exception, NamedClassesCarry20006WithTheirPosition) {
  // The throw must stay exactly two lines below this one, since the message carries its line
  // number.
  const int line = __LINE__ + 2;
  try {
    VORA_THROW_NAMED(sample_parse_e, "vora_packet<int>::pop");
  } catch (const exception& caught) {
    EXPECT_EQ(caught.code(), 20006);
    EXPECT_EQ(caught.where(), "vora_packet<int>::pop");
    EXPECT_EQ(caught.message(), std::string("'sample_parse_e' thrown in ") + __FILE__ + ":" +
                                    std::to_string(line) +
                                    ":vora_packet<int>::pop 'error parsing sample'");
    return;
  }
  FAIL() << "nothing thrown";
}

TEST(SystemErrorText, IsTheSystemMessageOfTheLastError) {
  SetLastError(ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(vora::system_error_text(), "The system cannot find the file specified.\r\n");
  // Reading the text must leave the last error as it was, so a caller can still inspect it.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  SetLastError(ERROR_TOO_MANY_POSTS);
  EXPECT_EQ(vora::system_error_text(), "Too many posts were made to a semaphore.\r\n");
}

TEST(KstdException, ThrowsOneFrameWithItsPosition) {
  // The offset leads to the line holding KSTD_LOCATION, which records the position.
  const int line = __LINE__ + 2;
  try {
    kstd::throw_exception(KSTD_LOCATION("kstd::decode_base64"), "/kstd/base64/decode",
                          "Wrong size $1$");
  } catch (const kstd::exception& caught) {
    ASSERT_EQ(caught.frames().size(), 1u);
    const kstd::error_frame& frame = caught.frames()[0];
    EXPECT_EQ(frame.path, "/kstd/base64/decode");
    // The "$1$" placeholder stays unfilled, in keeping with the empty argument list checked below.
    EXPECT_EQ(frame.message, "Wrong size $1$");
    EXPECT_TRUE(frame.message_set);
    EXPECT_TRUE(frame.arguments.empty());
    EXPECT_EQ(frame.file, __FILE__);
    EXPECT_EQ(frame.line, line);
    EXPECT_EQ(frame.function, "kstd::decode_base64");
    return;
  }
  FAIL() << "nothing thrown";
}

// GoogleTest puts the body of a TEST into a method called TestBody, hence the expected name.
TEST(KstdException, HereNamesTheEnclosingFunction) {
  try {
    KSTD_THROW("/knet/set_basic_auth", "no user");
  } catch (const kstd::exception& caught) {
    EXPECT_EQ(caught.frames().at(0).function, "TestBody");
  }
}

}  // namespace
