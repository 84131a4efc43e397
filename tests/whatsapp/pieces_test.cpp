// The small parts of the WhatsApp client: choosing the handle and mode,
// printing answers, and the file name a gateway offers for an attachment.
#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "util/staged_file.hpp"
#include "util/unquote.hpp"
#include "whatsapp/gateway_client.hpp"
#include "whatsapp/result_output.hpp"
#include "whatsapp/target.hpp"

namespace eqo::whatsapp {
namespace {

// A gateway given directly wins over the one from the environment, and trailing slashes are
// removed. In gateway mode a missing handle becomes whatsapp:biz even when other handles are
// configured; without a gateway the single configured handle is taken.
TEST(ChooseTarget, ModeAndHandle) {
  struct Case {
    // Filled in the order handle, gateway, gateway from the environment, configured handles. A
    // gateway of "///" is empty once trimmed, so the last row ends up in local mode.
    TargetChoice choice;
    std::string handle;
    std::string gateway;
  };
  const std::vector<Case> cases{
      {{"", "http://gw:14321///", "http://env", {}}, "whatsapp:biz", "http://gw:14321"},
      {{"", "", "http://env/", {"whatsapp:a", "whatsapp:b"}}, "whatsapp:biz", "http://env"},
      {{"ops", "", "http://env", {}}, "whatsapp:ops", "http://env"},
      {{"whatsapp:ops", "", "", {}}, "whatsapp:ops", ""},
      {{"", "", "", {"whatsapp:only"}}, "whatsapp:only", ""},
      {{"", "///", "", {"whatsapp:only"}}, "whatsapp:only", ""},
  };
  for (const auto& c : cases) {
    auto target = chooseTarget(c.choice);
    ASSERT_TRUE(target) << target.error().message();
    EXPECT_EQ(target->handle, c.handle);
    EXPECT_EQ(target->gateway, c.gateway);
  }
  EXPECT_EQ((Target{"whatsapp:a b", "x"}.label()), "a b");
}

TEST(WriteResult, ReindentsJSONAndPassesOtherBytes) {
  std::ostringstream json;
  writeResult(json, "{\"a\":[1,{\"b\":\"<x>\"}]}\n");
  EXPECT_EQ(json.str(),
            "{\n  \"a\": [\n    1,\n    {\n      \"b\": \"\\u003cx\\u003e\"\n    }\n  ]\n}\n");
  std::ostringstream raw;
  // Text that is not JSON goes through byte for byte, without an added newline.
  writeResult(raw, "bad gateway");
  EXPECT_EQ(raw.str(), "bad gateway");
}

TEST(OfferedFileName, ReadsTheQuotedNameAndKeepsItsBase) {
  // Only the last path component survives, so ../../x becomes x and /abs/dir/ becomes dir. An
  // empty name, an unquoted one or anything after the closing quote yields no name at all.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
      {"attachment; filename=\"a.pdf\"", "a.pdf"},
      {"attachment; filename=\"say \\\"hi\\\".txt\"", "say \"hi\".txt"},
      {"attachment; filename=\"../../x\"", "x"},
      {"attachment; filename=\"/abs/dir/\"", "dir"},
      {"attachment; filename=\"caf\\u00e9.jpg\"", "café.jpg"},
      {"attachment; filename=\"\"", std::nullopt},
      {"attachment; filename=a.pdf", std::nullopt},
      {"attachment; filename=\"a.pdf\"; size=3", std::nullopt},
      {"attachment", std::nullopt},
  };
  for (const auto& [header, name] : cases) {
    EXPECT_EQ(offeredFileName(header), name) << header;
  }
}

TEST(Unquote, EscapesAndMalformedText) {
  EXPECT_EQ(unquote(R"("a\tb\x41\101\u00e9\U0001F600\\")"), "a\tbAA\xC3\xA9\xF0\x9F\x98\x80\\");
  for (const char* bad : {"", "\"", "\"a", "a\"", R"("a"b")", R"("\q")", R"("\x4")", R"("\400")",
                          R"("\ud800")", "\"a\nb\""}) {
    EXPECT_EQ(unquote(bad), std::nullopt) << bad;
  }
}

TEST(StagedFile, AppearsOnlyWhenCommitted) {
  testing::TempDir dir;
  {
    auto dropped = StagedFile::create(dir.path(), ".eqo-");
    ASSERT_TRUE(dropped);
    ASSERT_TRUE(dropped->write("partial"));
  }
  auto staged = StagedFile::create(dir.path(), ".eqo-");
  ASSERT_TRUE(staged);
  ASSERT_TRUE(staged->write("whole"));
  EXPECT_EQ(staged->readBack(3).value(), "who");
  ASSERT_TRUE(staged->commit(dir.file("done")));
  EXPECT_EQ(dir.read("done"), "whole");
  EXPECT_EQ(testing::modeOf(dir.file("done")), 0600);
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1);
}

}  // namespace
}  // namespace eqo::whatsapp
