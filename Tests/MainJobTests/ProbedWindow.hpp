// What the application's windows showed at the window probe's last look (see
// WindowProbe/WindowProbe.cpp): its visible widgets that have an object name.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

struct ProbedWidget {
    std::string className;
    bool enabled = false;
    std::string state;  // the widget's "state" property
    std::string text;   // a label's or a button's text
};

class ProbedWindow {
public:
    // Reads `folder`/widgets.jsonl; empty while the probe has written nothing yet.
    static ProbedWindow read(const std::filesystem::path& folder) {
        ProbedWindow window;
        std::ifstream file(folder / "widgets.jsonl");
        std::string line;
        while (std::getline(file, line)) {
            const auto entry = nlohmann::json::parse(line);
            window.widgets_[entry.at("name").get<std::string>()] =
                ProbedWidget{entry.at("class").get<std::string>(), entry.at("enabled").get<bool>(),
                             entry.at("state").get<std::string>(), entry.at("text").get<std::string>()};
        }
        return window;
    }

    // The visible widget of that object name (the last one in the tree when several share it).
    const ProbedWidget* find(const std::string& name) const {
        const auto found = widgets_.find(name);
        return found == widgets_.end() ? nullptr : &found->second;
    }

    // One line per widget, for a failure's message.
    std::string describe() const {
        std::ostringstream text;
        for (const auto& [name, widget] : widgets_) {
            text << name << " (" << widget.className << (widget.enabled ? "" : ", disabled")
                 << (widget.state.empty() ? "" : ", state " + widget.state) << ")"
                 << (widget.text.empty() ? "" : ": " + widget.text) << "\n";
        }
        return text.str();
    }

private:
    std::map<std::string, ProbedWidget> widgets_;
};
