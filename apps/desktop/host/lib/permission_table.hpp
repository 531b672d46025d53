#pragma once
// What the page of a window may call of the window layer (its own commands
// and those of the dialog and update facilities). The application's own
// commands are not in here: they need no grant. Built once; read-only.
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vrel {

struct CommandGrant {
  std::vector<std::string> window_patterns;   // "main"; "*" matches any label
  std::vector<std::string> webview_patterns;  // empty: any web view of the window
  bool local_content_only = true;             // the application's own origin only
};

struct PermissionTable {
  // The areas whose permission sets the window layer defines, in order; carried
  // as data, they decide nothing.
  std::vector<std::string> catalogue_areas;
  // Command key ("area|command") -> grants. No entry: refused.
  std::map<std::string, std::vector<CommandGrant>, std::less<>> grants;

  // Whether `command` may run for content of the window `window_label`;
  // `local_content` says whether the calling content is the application's own.
  bool allows(std::string_view command, std::string_view window_label, bool local_content = true) const;
};

// The table of the program's one window, "main".
PermissionTable build_permission_table();

}  // namespace vrel
