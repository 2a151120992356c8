#pragma once
// The desktop's registration of the program that opens http addresses:
// the default handler of x-scheme-handler/http in the XDG mimeapps.list files,
// and the Exec line of its desktop entry as a command template with "%1" for
// the address.
#include <cstddef>
#include <string>
#include <string_view>

namespace orv {

// Largest file the lookup reads (mimeapps.list, desktop entries); the rest of
// a longer file is ignored.
inline constexpr std::size_t kDesktopFileReadLimit = 256 * 1024;

// The http command template: the default handler's Exec line, else
// "xdg-open %1" when xdg-open is on PATH. False (out "") when neither exists.
bool DesktopHttpCommandTemplate(std::string& out);

// The default handler's desktop id for a MIME type from the mimeapps.list
// files, in XDG order, whose desktop entry exists; "" when none.
std::string DesktopDefaultHandler(std::string_view mime_type);
// Path of the desktop entry with this id in the applications directories, or "".
std::string FindDesktopEntry(std::string_view desktop_id);
// The Exec value of the [Desktop Entry] group of an entry's text, unescaped;
// "" when there is none.
std::string DesktopEntryExec(std::string_view text);
// Turns an Exec value into a template: %u %U %f %F become "%1", "%%" becomes
// "%", other field codes are dropped; " %1" is added when no address code was
// there.
std::string ExecToCommandTemplate(std::string_view exec);
// Full path of an executable called `name` on PATH, or "".
std::string FindOnPath(std::string_view name);

}  // namespace orv
