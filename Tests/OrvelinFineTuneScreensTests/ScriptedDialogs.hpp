// Dialogs whose answers a test sets beforehand; every request and every shown item is recorded, so
// a test never shows a dialog or opens a file manager.
#pragma once

#include <deque>
#include <filesystem>
#include <vector>

#include "OrvelinFineTune/Screens/Dialogs.hpp"

class ScriptedDialogs : public OrvelinFineTune::Dialogs {
public:
    // The answer of the next `open`; without one the user cancels.
    void willChoose(std::vector<std::filesystem::path> chosen) { chosen_.push_back(std::move(chosen)); }
    // The button the next `ask` answers with; without one the question is closed (its cancel button).
    void willAnswer(int button) { answers_.push_back(button); }

    std::vector<std::filesystem::path> open(QWidget*, const OpenRequest& request) override {
        requests.push_back(request);
        if (chosen_.empty()) {
            return {};
        }
        auto answer = std::move(chosen_.front());
        chosen_.pop_front();
        return answer;
    }

    int ask(QWidget*, const Question& question) override {
        questions.push_back(question);
        if (answers_.empty()) {
            return question.cancelButton;
        }
        const int answer = answers_.front();
        answers_.pop_front();
        return answer;
    }

    void reveal(const std::filesystem::path& item) override { revealed.push_back(item); }

    std::vector<OpenRequest> requests;
    std::vector<Question> questions;
    std::vector<std::filesystem::path> revealed;

private:
    std::deque<std::vector<std::filesystem::path>> chosen_;
    std::deque<int> answers_;
};
