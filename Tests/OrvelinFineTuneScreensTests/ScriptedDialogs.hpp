// Dialogs that answer what the test set beforehand and remember what they were asked, so a test
// never shows a dialog or opens a file manager.
#pragma once

#include <deque>
#include <filesystem>
#include <vector>

#include "OrvelinFineTune/Screens/Dialogs.hpp"

class ScriptedDialogs : public OrvelinFineTune::Dialogs {
public:
    // The next answers of `open` and `ask`, in order; without one, `open` chooses nothing and `ask`
    // answers as if the box was closed.
    std::deque<std::vector<std::filesystem::path>> chosen;
    std::deque<int> answers;

    std::vector<OpenRequest> openRequests;
    std::vector<Question> questions;
    std::vector<std::filesystem::path> revealed;

    std::vector<std::filesystem::path> open(QWidget*, const OpenRequest& request) override {
        openRequests.push_back(request);
        if (chosen.empty()) {
            return {};
        }
        auto answer = chosen.front();
        chosen.pop_front();
        return answer;
    }

    int ask(QWidget*, const Question& question) override {
        questions.push_back(question);
        if (answers.empty()) {
            return question.cancelButton;
        }
        const int answer = answers.front();
        answers.pop_front();
        return answer;
    }

    void reveal(const std::filesystem::path& item) override { revealed.push_back(item); }
};
