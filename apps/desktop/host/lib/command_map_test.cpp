// The page's command map and the host's command table list the same names:
// a command added on one side only fails here, not in front of a user.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "lib/app_commands.hpp"

namespace {

// Points into the source tree, so the test reads the page's file as it stands when the test runs,
// not a copy from build time.
const std::filesystem::path kCommandMap =
    std::filesystem::path(VREL_SOURCE_DIR) / "apps/desktop/web/shell/commandMap.ts";

// The quoted names of `export const COMMAND_NAMES = [ ... ] as const;`, in
// order; empty when the file has no such list.
std::vector<std::string> page_command_names(const std::string& source) {
  // Matched character by character; other spacing in the declaration gives an empty list, which
  // the test below reports as a failure.
  const std::string opening = "export const COMMAND_NAMES = [";
  const auto begin = source.find(opening);
  if (begin == std::string::npos) return {};
  // Searched from the opening onwards, so an earlier list that ends the same way is not taken for
  // the end.
  const auto end = source.find("] as const", begin);
  if (end == std::string::npos) return {};
  const std::string list = source.substr(begin + opening.size(), end - begin - opening.size());
  std::vector<std::string> names;
  // Accepts either kind of quote and captures the text between them. Whatever is quoted inside the
  // brackets counts as a name.
  static const std::regex quoted(R"(['"]([^'"]*)['"])");
  for (auto it = std::sregex_iterator(list.begin(), list.end(), quoted); it != std::sregex_iterator(); ++it)
    names.push_back((*it)[1].str());
  return names;
}

}  // namespace

TEST(CommandMap, ThePagesNamesAreTheDispatchersNames) {
  if (!std::filesystem::exists(kCommandMap))
    GTEST_SKIP() << "no page command map at " << kCommandMap.string() << " on this branch yet";
  std::ifstream in(kCommandMap);
  const std::string source(std::istreambuf_iterator<char>(in), {});
  const auto names = page_command_names(source);
  ASSERT_FALSE(names.empty()) << kCommandMap.string() << " holds no `export const COMMAND_NAMES = [...] as const`";
  // The set drops repeats, so a smaller size than the list's reveals a duplicate.
  const std::set<std::string> page(names.begin(), names.end());
  EXPECT_EQ(page.size(), names.size()) << "a name is listed twice in the page's command map";

  auto table = vrel::application_command_table();
  ASSERT_TRUE(table.has_value()) << table.error();
  std::set<std::string> host;
  for (const auto& command : table->rows()) host.emplace(command.name);

  // Checked in both directions, so the failure says which side lacks the name.
  for (const auto& name : page) EXPECT_TRUE(host.contains(name)) << "the page calls " << name << ", the host has no such command";
  for (const auto& name : host) EXPECT_TRUE(page.contains(name)) << "the host answers " << name << ", the page's map lacks it";
}

TEST(CommandMap, TheListIsReadAsThePageWritesIt) {
  // Mixes both quote styles and surrounds the list with text to ignore: an apostrophe in the
  // comment before it and a quoted 'x' after it.
  const auto names = page_command_names(
      "// the page's names\n"
      "export const COMMAND_NAMES = [\n"
      "  'file_session_open',\n"
      "  \"ai_cancel_run\",\n"
      "] as const;\n"
      "export const OTHER = ['x'];\n");
  EXPECT_EQ(names, (std::vector<std::string>{"file_session_open", "ai_cancel_run"}));
  EXPECT_TRUE(page_command_names("export const OTHER = ['x'] as const;").empty());
}
