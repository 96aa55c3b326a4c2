// Points $XDG_DATA_HOME and $XDG_CONFIG_HOME at a fresh temporary folder for one test and puts the
// old values back afterwards, so no test touches the real user's folders.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include "../Support/TempFolder.hpp"

class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        set(value);
    }
    ~ScopedVariable() { set(old_); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    void set(const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name_, value->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    const char* name_;
    std::optional<std::string> old_;
};

class XdgFolders {
public:
    XdgFolders()
        : folder_("xdg"),
          data_("XDG_DATA_HOME", (folder_ / "data").string()),
          config_("XDG_CONFIG_HOME", (folder_ / "config").string()) {}

    const TempFolder& folder() const { return folder_; }

private:
    TempFolder folder_;
    ScopedVariable data_;
    ScopedVariable config_;
};
