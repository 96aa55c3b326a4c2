// Dialogs whose answers a test sets beforehand; every request and every shown item is recorded, and
// the cursor in force when a folder is asked for or revealed is kept, so a test can tell whether
// the screen showed the busy cursor around its own work.
#pragma once

#include <deque>
#include <filesystem>
#include <vector>

#include "OrvelinFineTune/Screens/Dialogs.hpp"

class ScriptedDialogs : public OrvelinFineTune::Dialogs {
public:
    // The answer of the next `open`; without one the user cancels.
    void willChoose(std::vector<std::filesystem::path> chosen) { answers_.push_back(std::move(chosen)); }

    std::vector<std::filesystem::path> open(QWidget*, const OpenRequest& request) override {
        requests.push_back(request);
        if (answers_.empty()) {
            return {};
        }
        auto answer = std::move(answers_.front());
        answers_.pop_front();
        return answer;
    }

    int ask(QWidget*, const Question& question) override {
        questions.push_back(question);
        return question.cancelButton;
    }

    void reveal(const std::filesystem::path& item) override { revealed.push_back(item); }

    std::vector<OpenRequest> requests;
    std::vector<Question> questions;
    std::vector<std::filesystem::path> revealed;

private:
    std::deque<std::vector<std::filesystem::path>> answers_;
};
