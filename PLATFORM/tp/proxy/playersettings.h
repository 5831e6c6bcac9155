// CPlayerSettings: the player's own small store of desktop settings that the proxy search reads
// (the default browser's command line, the Internet settings and their connection blob). It is a
// text file in the usual registry export form, read once:
//   [HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Internet Settings]
//   "ProxyEnable"=dword:00000001
//   "ProxyServer"="proxy.corp:8080"
//   "DefaultConnectionSettings"=hex:46,00,00,00
//   [HKEY_CLASSES_ROOT\http\shell\open\command]
//   @="\"C:\\Program Files\\Browser\\FIREFOX.EXE\" -url \"%1\""
// Key and value names compare without regard to case. Read-only after Load; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

class CPlayerSettings {
public:
    // $XDG_CONFIG_HOME/TrelixPlayer/settings.reg (default ~/.config/TrelixPlayer/settings.reg).
    static std::string DefaultPath();

    // False when the file cannot be read or is larger than 1 MB; lines that do not parse are
    // skipped.
    bool Load(const std::string& path);
    void LoadText(const std::string& text);

    // `key` is the full path with its root ("HKEY_CURRENT_USER\\Software\\..."); "" or "@" names
    // the default value. Text values only ("..."), at most `limit` bytes: longer ones are
    // refused (nullopt), as are missing ones.
    std::optional<std::string> GetString(const std::string& key, const std::string& name,
                                         size_t limit = 1024) const;
    std::optional<uint32_t> GetDword(const std::string& key, const std::string& name) const;
    std::optional<std::string> GetBinary(const std::string& key, const std::string& name,
                                         size_t limit = 1024) const;
    bool HasKey(const std::string& key) const;

private:
    struct Value {
        enum Kind { kString, kDword, kBinary } kind;
        std::string bytes;
        uint32_t number = 0;
    };
    const Value* Find(const std::string& key, const std::string& name) const;

    std::map<std::string, std::map<std::string, Value>> m_keys;  // lower-case names
};
