// HTML made by the console: every text goes through escape() (or a helper
// that calls it) on its way into a page, whatever its source; markup is
// only ever the console's own literals.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace authd::console {

// Text for an element's content or a quoted attribute: & < > " ' escaped,
// and bytes below 0x20 (but tab and newline) shown as U+FFFD.
std::string escape(std::string_view text);

// A whole page: the title, the navigation (when `nav`), and `body`
// (already HTML). The style sheet is /console.css, served by the console.
std::string page(std::string_view title, const std::string& body, bool nav = true);

// A table: header cells, then rows of cells that are already HTML.
std::string table(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows);

// A bar chart drawn as SVG: one bar per value (oldest first), the largest
// value labelled on the axis, and the first and last labels under it.
std::string svg_bars(const std::vector<double>& values, std::string_view title, std::string_view first_label,
                     std::string_view last_label);

// The style sheet of every page.
extern const char kConsoleCss[];

}  // namespace authd::console
