/*
 * Splits a command line into words with shell-like quoting, in one pass; nothing is expanded, so
 * $HOME stays as written.
 */
#include "platform/launch.h"

#include <cstring>

namespace vyk::platform {

std::vector<std::string> splitArguments(const std::string& line)
{
    std::vector<std::string> words;
    std::string word;
    // Separate from whether `word` is empty: '' gives an empty word, a run of blanks none.
    bool inWord = false;
    char quote = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quote == '\'') {
            if (c == '\'')
                quote = 0;
            else
                word += c;
        } else if (quote == '"') {
            // Within double quotes a backslash before any other character than those listed below
            // stays: "a\b" keeps it.
            if (c == '"')
                quote = 0;
            else if (c == '\\' && i + 1 < line.size() && std::strchr("\"\\$`", line[i + 1]))
                word += line[++i];
            else
                word += c;
        } else if (c == ' ' || c == '\t' || c == '\n') {
            if (inWord)
                words.push_back(std::move(word));
            // A moved-from string's content is unspecified.
            word.clear();
            inWord = false;
        } else {
            inWord = true;
            if (c == '\'' || c == '"')
                quote = c;
            else if (c == '\\' && i + 1 < line.size())
                word += line[++i];
            else
                word += c;
        }
    }
    // The last word may have no blank after it; an unclosed quote also ends here, without an
    // error.
    if (inWord)
        words.push_back(std::move(word));
    return words;
}

}  // namespace vyk::platform
