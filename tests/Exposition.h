#pragma once

#include <map>
#include <sstream>
#include <string>

// A scrape as series text (name{label="value",...}, labels in name order,
// as the exporter writes them) to value. Comment lines are left out.
inline std::map<std::string, double> ParseExposition(const std::string& text) {
    std::map<std::string, double> series;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        const auto space = line.rfind(' ');
        if (space == std::string::npos)
            continue;
        series[line.substr(0, space)] = std::stod(line.substr(space + 1));
    }
    return series;
}

// The series text of a name and its labels, e.g. Series("vkr_up", {{"port", "p"}}).
inline std::string Series(const std::string& name,
                          const std::map<std::string, std::string>& labels) {
    std::string text = name;
    if (labels.empty())
        return text;
    text += '{';
    bool first = true;
    for (const auto& [key, value] : labels) {
        if (!first)
            text += ',';
        first = false;
        text += key + "=\"" + value + '"';
    }
    return text + '}';
}

// The series of one metric name in a scrape.
inline std::map<std::string, double> SeriesNamed(const std::map<std::string, double>& scrape,
                                                 const std::string& name) {
    std::map<std::string, double> out;
    for (const auto& [series, value] : scrape)
        if (series == name || series.rfind(name + '{', 0) == 0)
            out.emplace(series, value);
    return out;
}
