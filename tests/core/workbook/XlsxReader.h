// An independent reader of the first sheet of an .xlsx file, for the workbook tests: the zip entries come from
// `unzip`, the XML parts are read with a few regular expressions (enough for the parts a writer produces).
#pragma once

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace vantrel::xlsx_reader {

// The shell word for text: in single quotes, each inner quote closed, escaped and reopened.
inline std::string ShellWord(const std::string& text) {
    std::string word = "'";
    for (char ch : text) {
        word += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    }
    return word + "'";
}

// The output of a shell command and whether it exited with 0.
inline std::pair<std::string, bool> RunCommand(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return {out, false};
    }
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        out.append(buffer, n);
    }
    return {out, pclose(pipe) == 0};
}

// The bytes of one entry of the zip file, nullopt when it is missing (or the file is no zip).
inline std::optional<std::string> Entry(const std::filesystem::path& file, const std::string& name) {
    auto [out, ok] = RunCommand("unzip -p " + ShellWord(file.string()) + " " + ShellWord(name) + " 2>/dev/null");
    if (!ok) {
        return std::nullopt;
    }
    return out;
}

// True when every entry of the zip file passes its CRC check.
inline bool ZipIsWhole(const std::filesystem::path& file) {
    return RunCommand("unzip -tqq " + ShellWord(file.string()) + " >/dev/null 2>&1").second;
}

inline std::string Unescaped(std::string text) {
    static const std::vector<std::pair<std::string, std::string>> entities = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
    for (const auto& [entity, ch] : entities) {
        for (std::size_t p = 0; (p = text.find(entity, p)) != std::string::npos; p += ch.size()) {
            text.replace(p, entity.size(), ch);
        }
    }
    return text;
}

// The attributes of one start tag, by name.
inline std::map<std::string, std::string> Attributes(const std::string& tag) {
    std::map<std::string, std::string> attributes;
    static const std::regex attribute(R"re(([\w:]+)="([^"]*)")re");
    for (std::sregex_iterator it(tag.begin(), tag.end(), attribute), end; it != end; ++it) {
        attributes[(*it)[1]] = Unescaped((*it)[2]);
    }
    return attributes;
}

// Every element `name` of the XML text: its start tag's attributes and its content (empty when self-closed).
struct Element {
    std::map<std::string, std::string> attributes;
    std::string content;
};

inline std::vector<Element> Elements(const std::string& xml, const std::string& name) {
    std::vector<Element> elements;
    const std::regex element("<" + name + R"re((\s[^>]*?)?(/>|>([\s\S]*?)</)re" + name + ">)");
    for (std::sregex_iterator it(xml.begin(), xml.end(), element), end; it != end; ++it) {
        elements.push_back({Attributes((*it)[1]), (*it)[3]});
    }
    return elements;
}

// Text as a spreadsheet reads it: "_xHHHH_" (four hex digits) stands for the character U+HHHH, as UTF-8.
inline std::string DecodedXString(const std::string& text) {
    static const std::regex escape("_x([0-9A-Fa-f]{4})_");
    std::string out;
    auto from = text.cbegin();
    for (std::sregex_iterator it(text.begin(), text.end(), escape), end; it != end; ++it) {
        out.append(from, (*it)[0].first);
        const unsigned long cp = std::stoul((*it)[1], nullptr, 16);
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
        from = (*it)[0].second;
    }
    out.append(from, text.cend());
    return out;
}

// The text of all <t> elements of a piece of XML, joined, as a spreadsheet reads it.
inline std::string TextOf(const std::string& xml) {
    std::string text;
    for (const Element& t : Elements(xml, "t")) {
        text += DecodedXString(Unescaped(t.content));
    }
    return text;
}

struct Cell {
    std::string type;    // the cell's t attribute: "s" for a shared string, "" for a number
    std::string value;   // the shared string, or the number as written
    std::string format;  // the number format's code ("General" when none)
};

struct Sheet {
    std::string name;
    std::map<std::string, Cell> cells;                        // by reference, e.g. "B2"
    std::map<std::string, std::string> links;                 // reference -> link target
    std::map<std::string, std::string> pane;                  // the <pane> attributes
    std::string autoFilter;                                   // the <autoFilter> range
    std::vector<std::map<std::string, std::string>> columns;  // the <col> attributes, in order
    std::string xml;                                          // the sheet part itself
};

inline std::string BuiltInFormat(const std::string& id) {
    static const std::map<std::string, std::string> builtIn = {
        {"0", "General"}, {"1", "0"}, {"2", "0.00"}, {"14", "m/d/yyyy"}, {"22", "m/d/yyyy h:mm"}};
    const auto it = builtIn.find(id);
    return it == builtIn.end() ? "builtin " + id : it->second;
}

// The first sheet of the workbook, nullopt when a part is missing.
inline std::optional<Sheet> ReadFirstSheet(const std::filesystem::path& file) {
    const auto workbook = Entry(file, "xl/workbook.xml");
    const auto xml = Entry(file, "xl/worksheets/sheet1.xml");
    const auto styles = Entry(file, "xl/styles.xml");
    if (!workbook || !xml || !styles) {
        return std::nullopt;
    }
    Sheet sheet;
    sheet.xml = *xml;
    const auto sheets = Elements(*workbook, "sheet");
    if (sheets.empty()) {
        return std::nullopt;
    }
    sheet.name = sheets.front().attributes.at("name");

    std::vector<std::string> strings;
    if (const auto shared = Entry(file, "xl/sharedStrings.xml")) {
        for (const Element& si : Elements(*shared, "si")) {
            strings.push_back(TextOf(si.content));
        }
    }
    std::map<std::string, std::string> formatCodes;
    for (const Element& f : Elements(*styles, "numFmt")) {
        formatCodes[f.attributes.at("numFmtId")] = f.attributes.at("formatCode");
    }
    std::vector<std::string> cellFormats;
    const auto cellXfs = Elements(*styles, "cellXfs");
    if (!cellXfs.empty()) {
        for (const Element& xf : Elements(cellXfs.front().content, "xf")) {
            const std::string id = xf.attributes.contains("numFmtId") ? xf.attributes.at("numFmtId") : "0";
            cellFormats.push_back(formatCodes.contains(id) ? formatCodes.at(id) : BuiltInFormat(id));
        }
    }

    for (const Element& c : Elements(*xml, "c")) {
        Cell cell;
        cell.type = c.attributes.contains("t") ? c.attributes.at("t") : "";
        const auto v = Elements(c.content, "v");
        cell.value = v.empty() ? TextOf(c.content) : Unescaped(v.front().content);
        if (cell.type == "s") {
            cell.value = strings.at(std::stoul(cell.value));
        }
        const std::size_t style = c.attributes.contains("s") ? std::stoul(c.attributes.at("s")) : 0;
        cell.format = style < cellFormats.size() ? cellFormats[style] : "General";
        sheet.cells[c.attributes.at("r")] = cell;
    }

    std::map<std::string, std::string> targets;
    if (const auto rels = Entry(file, "xl/worksheets/_rels/sheet1.xml.rels")) {
        for (const Element& r : Elements(*rels, "Relationship")) {
            targets[r.attributes.at("Id")] = r.attributes.at("Target");
        }
    }
    for (const Element& h : Elements(*xml, "hyperlink")) {
        const std::string id = h.attributes.contains("r:id") ? h.attributes.at("r:id") : "";
        sheet.links[h.attributes.at("ref")] = targets.contains(id) ? targets.at(id) : "";
    }
    if (const auto pane = Elements(*xml, "pane"); !pane.empty()) {
        sheet.pane = pane.front().attributes;
    }
    if (const auto filter = Elements(*xml, "autoFilter"); !filter.empty()) {
        sheet.autoFilter = filter.front().attributes.at("ref");
    }
    for (const Element& col : Elements(*xml, "col")) {
        sheet.columns.push_back(col.attributes);
    }
    return sheet;
}

}  // namespace vantrel::xlsx_reader
