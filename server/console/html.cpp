/*
 * Builds the console's HTML as strings joined from literals and escaped text, with no state kept
 * between calls. page(), table() and svg_bars() run titles, header cells and labels through
 * escape() themselves. The body given to page() and the cells given to table() go in as they are,
 * so a caller escapes its data before handing it over. A page is made from the inside out: the
 * fragments first, then page() around them.
 */
#include "console/html.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace authd::console {

// Reads the bytes as unsigned: with a signed char, the bytes of a UTF-8 letter would count as
// below 0x20 and be replaced. Escape a text once only, since a second pass turns "&lt;" into
// "&amp;lt;" and the reader sees the entity.
std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (unsigned char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default:
        if (c < 0x20 && c != '\t' && c != '\n') out += "\xEF\xBF\xBD";
        else out += static_cast<char>(c);
    }
  }
  return out;
}

// Only the title is escaped here, for both places it appears in; `body` must be finished HTML.
// Without `nav` the page has no links, as the sign-in page wants it.
std::string page(std::string_view title, const std::string& body, bool nav) {
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<link rel=\"stylesheet\" href=\"/console.css\"><title>" +
      escape(title) + " - cartwell-authd</title></head><body>";
  if (nav)
    out +=
        "<nav><span class=\"brand\">cartwell-authd</span><a href=\"/\">Overview</a>"
        "<a href=\"/transactions\">Transactions</a><a href=\"/statement\">Statements</a></nav>";
  out += "<main><h1>" + escape(title) + "</h1>" + body + "</main></body></html>\n";
  return out;
}

std::string table(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows) {
  std::string out = "<table><thead><tr>";
  for (const auto& h : header) out += "<th>" + escape(h) + "</th>";
  out += "</tr></thead><tbody>";
  for (const auto& row : rows) {
    out += "<tr>";
    for (const auto& cell : row) out += "<td>" + cell + "</td>";
    out += "</tr>";
  }
  // An empty table still shows one row across its whole width; the colspan stays at least 1 even
  // without header cells.
  if (rows.empty())
    out +=
        "<tr><td class=\"none\" colspan=\"" + std::to_string(std::max<size_t>(1, header.size())) + "\">none</td></tr>";
  return out + "</tbody></table>";
}

namespace {

// Whole numbers lose their decimals, others get two: 3 gives "3", 2.5 gives "2.50". Serves both
// the coordinates and the labels.
std::string number(double v) {
  char buf[32];
  if (v == std::floor(v) && std::fabs(v) < 1e15) std::snprintf(buf, sizeof buf, "%.0f", v);
  else std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

}  // namespace

std::string svg_bars(const std::vector<double>& values, std::string_view title, std::string_view first_label,
                     std::string_view last_label) {
  // Presentation attributes only: the content policy allows no inline style.
  const double width = 720, height = 180, left = 40, bottom = 20, top = 10;
  // Starting at 0 keeps the axis at zero and lets the next line tell when there is nothing to
  // scale, so it never divides by zero.
  double largest = 0;
  for (double v : values) largest = std::max(largest, v);
  // The drawing area is 150 high and 680 wide. For the values 10 and 5 the scale is 15 and a slot
  // 340, so the bars are 150 and 75 high, each 272 wide with a tenth of the slot free on either
  // side.
  double scale = largest > 0 ? (height - bottom - top) / largest : 0;
  double slot = values.empty() ? 0 : (width - left) / static_cast<double>(values.size());
  std::string out = "<figure><svg xmlns=\"http://www.w3.org/2000/svg\" class=\"chart\" viewBox=\"0 0 " + number(width) +
                    " " + number(height) + "\" role=\"img\" aria-label=\"" + escape(title) + "\"><title>" +
                    escape(title) + "</title>";
  out += "<line x1=\"" + number(left) + "\" y1=\"" + number(height - bottom) + "\" x2=\"" + number(width) + "\" y2=\"" +
         number(height - bottom) + "\" stroke=\"#888\"/>";
  out += "<line x1=\"" + number(left) + "\" y1=\"" + number(top) + "\" x2=\"" + number(left) + "\" y2=\"" +
         number(height - bottom) + "\" stroke=\"#888\"/>";
  out += "<text x=\"" + number(left - 4) + "\" y=\"" + number(top + 10) +
         "\" text-anchor=\"end\" font-size=\"11\" fill=\"#333\">" + number(largest) + "</text>";
  out += "<text x=\"" + number(left - 4) + "\" y=\"" + number(height - bottom) +
         "\" text-anchor=\"end\" font-size=\"11\" fill=\"#333\">0</text>";
  for (size_t i = 0; i < values.size(); ++i) {
    double h = values[i] * scale;
    // A value of zero or less draws nothing but keeps its slot, so the later bars stay at their
    // place in time.
    if (h <= 0) continue;
    char buf[200];
    // SVG's y grows downwards, so a bar starts at the base line less its height. snprintf cuts at
    // the buffer's size: a longer template needs a larger buf, or the closing tags are lost.
    std::snprintf(
        buf, sizeof buf,
        "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"#2b6cb0\"><title>%s</title></rect>",
        left + slot * static_cast<double>(i) + slot * 0.1, height - bottom - h, slot * 0.8, h,
        number(values[i]).c_str());
    out += buf;
  }
  out += "<text x=\"" + number(left) + "\" y=\"" + number(height - 4) + "\" font-size=\"11\" fill=\"#333\">" +
         escape(first_label) + "</text>";
  out += "<text x=\"" + number(width) + "\" y=\"" + number(height - 4) +
         "\" text-anchor=\"end\" font-size=\"11\" fill=\"#333\">" + escape(last_label) + "</text>";
  return out + "</svg><figcaption>" + escape(title) + "</figcaption></figure>";
}

// The header's extern declaration gives this const array external linkage; without that include it
// would be local to its source file. The class names here must match those in the pages' markup.
const char kConsoleCss[] = R"(body{font-family:system-ui,sans-serif;margin:0;color:#1a202c;background:#f7fafc}
nav{background:#1a365d;padding:.6em 1em}nav a{color:#fff;margin-right:1.2em;text-decoration:none}
nav .brand{color:#bee3f8;font-weight:bold;margin-right:2em}main{padding:1em 2em;max-width:1100px}
h1{font-size:1.4em}h2{font-size:1.1em;margin-top:1.6em}
table{border-collapse:collapse;background:#fff;margin:.5em 0}th,td{border:1px solid #cbd5e0;padding:.3em .6em;text-align:left;font-size:.9em}
th{background:#edf2f7}td.none{color:#718096;font-style:italic}td.num{text-align:right}
figure{margin:.5em 0;background:#fff;border:1px solid #cbd5e0;padding:.5em;max-width:720px}svg.chart{width:100%;max-width:720px;height:auto}
figcaption{font-size:.85em;color:#4a5568}form.filter label,form.refund label{margin-right:1em}
input,select,button{font-size:.9em;padding:.2em .4em}.ok{color:#276749}.bad{color:#9b2c2c;font-weight:bold}
.notice{background:#fefcbf;border:1px solid #d69e2e;padding:.5em 1em}.error{background:#fed7d7;border:1px solid #c53030;padding:.5em 1em}
dl{display:grid;grid-template-columns:max-content auto;gap:.2em 1em}dt{font-weight:bold}dd{margin:0}
)";

}  // namespace authd::console
