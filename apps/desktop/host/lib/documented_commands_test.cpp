// The README names what this build adds to the 22 application commands, with
// the error codes and texts the addition brings: a reader finds there every
// command the page can call beyond those, as the program answers it.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "file_session/file_session.hpp"
#include "lib/app_commands.hpp"
#include "updater/update_command_error.hpp"

namespace {

using vrel::updater::UpdateCommandError;

const std::set<std::string> kApplicationCommands = {
    "file_session_open",    "file_session_read",       "file_session_save",   "file_session_close",
    "file_session_check_conflict", "system_fonts_list", "app_update_get_state", "app_update_check",
    "app_update_install",   "ai_stream_chat",          "ai_cancel_run",       "ai_get_model_catalog",
    "ai_list_knowledge_bases", "ai_search_knowledge",  "auth_initialize",     "auth_get_state",
    "auth_login_password",  "auth_send_sms_code",      "auth_login_sms",      "auth_complete_sms_registration",
    "auth_refresh_account", "auth_logout",
};

struct Addition {
  std::string command;
  std::vector<std::string> says;  // what the README says of it, word for word
  std::vector<std::string> errors;  // each error as the README gives it
};

std::string documented(const UpdateCommandError& error) {
  return "`" + error.code + "` (\"" + error.message + "\", `retryable` " + (error.retryable ? "true" : "false") + ")";
}

std::string documented(const vrel::file_session::FileSessionError& error) {
  return "`" + error.code + "` (\"" + error.message + "\")";
}

// The README's section on the additions, up to the next section.
std::string additions_section() {
  std::ifstream in(std::string(VREL_SOURCE_DIR) + "/README.md");
  std::stringstream text;
  text << in.rdbuf();
  const std::string readme = text.str();
  const std::size_t start = readme.find("## Beyond the 22 application commands");
  if (start == std::string::npos) return "";
  const std::size_t end = readme.find("\n## ", start + 1);
  return readme.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The README wraps lines where it likes: compared with every run of white
// space as one blank.
std::string one_line(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const bool space = c == ' ' || c == '\n';
    if (space && (out.empty() || out.back() == ' ')) continue;
    out += space ? ' ' : c;
  }
  return out;
}

TEST(DocumentedCommands, EveryCommandBeyondTheTwentyTwoIsInTheReadmeWithItsErrors) {
  const std::vector<Addition> additions = {
      {"app_update_confirm_install",
       {"`proceed`", "`confirmation`", "`installing`"},
       {documented(UpdateCommandError::not_waiting()), documented(UpdateCommandError::install_not_confirmed()),
        documented(UpdateCommandError::install_unanswered())}},
      {"file_session_list", {"`sessions`", "`actions`", "`actionsComplete`"}, {}},
      {"file_session_record_action", {"`sessionId`", "`actionId`", "`record`"},
       {documented(vrel::file_session::FileSessionError::invalid_action_record()), "`session_not_found`"}},
      {"file_session_record_undo", {"`sessionId`", "`actionId`"}, {}},
      {"file_session_record_restored", {"`sessionId`", "`actionIds`"}, {}},
  };
  auto table = vrel::application_command_table();
  ASSERT_TRUE(table.has_value()) << table.error();
  std::set<std::string> beyond;
  for (const auto& command : table->rows())
    if (!kApplicationCommands.contains(std::string(command.name))) beyond.emplace(command.name);
  std::set<std::string> listed;
  for (const auto& addition : additions) listed.insert(addition.command);
  EXPECT_EQ(beyond, listed) << "a command beyond the 22 without its lines here and in the README";

  const std::string section = one_line(additions_section());
  ASSERT_FALSE(section.empty()) << "README.md has no section \"Beyond the 22 application commands\"";
  for (const auto& addition : additions) {
    EXPECT_NE(section.find("`" + addition.command + "`"), std::string::npos) << addition.command;
    for (const auto& word : addition.says) EXPECT_NE(section.find(word), std::string::npos) << addition.command << ": " << word;
    for (const auto& line : addition.errors) EXPECT_NE(section.find(line), std::string::npos) << addition.command << ": " << line;
  }
}

}  // namespace
