// SplitCommandLineArguments: the Windows rules for the arguments after the program name.
#include "win32/shell.h"

namespace win32 {

std::vector<std::wstring> SplitCommandLineArguments(std::wstring_view text) {
    std::vector<std::wstring> args;
    std::wstring current;
    bool inArgument = false;  // something (maybe only quotes) belongs to `current`
    // Quotes seen in the current run, counting the one that opened a quoted part: odd means
    // inside quotes. Reset to 0 when a quoted part closes.
    int quotes = 0;
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        const wchar_t c = text[i];
        if ((c == L' ' || c == L'\t') && quotes == 0) {
            if (inArgument) {
                args.push_back(std::move(current));
                current.clear();
                inArgument = false;
            }
            ++i;
            continue;
        }
        inArgument = true;
        if (c == L'\\') {
            size_t backslashes = 0;
            while (i < n && text[i] == L'\\') {
                ++backslashes;
                ++i;
            }
            if (i < n && text[i] == L'"') {
                current.append(backslashes / 2, L'\\');
                if (backslashes % 2 == 1) {
                    current.push_back(L'"');  // escaped quote
                    ++i;
                }
                // An even count leaves the quote to the quote rule below.
            } else {
                current.append(backslashes, L'\\');
            }
            continue;
        }
        if (c == L'"') {
            ++quotes;
            ++i;
            // Consecutive quotes: every third one (counting the opener) is a literal quote.
            while (i < n && text[i] == L'"') {
                if (++quotes == 3) {
                    current.push_back(L'"');
                    quotes = 0;
                }
                ++i;
            }
            if (quotes == 2) {
                quotes = 0;  // an opened and closed part: out of quotes
            }
            continue;
        }
        current.push_back(c);
        ++i;
    }
    if (inArgument) {
        args.push_back(std::move(current));
    }
    return args;
}

}  // namespace win32
