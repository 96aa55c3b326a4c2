// One QApplication for the whole test run, on Qt's offscreen platform unless the environment names
// another, with the application's own look, so widgets measure and draw as in the program.
#include <gtest/gtest.h>

#include <QApplication>
#include <clocale>
#include <cstdlib>
#include <memory>

#include "OrvelinFineTune/Screens/Look.hpp"

namespace {

class QtWidgetsApplication : public ::testing::Environment {
public:
    void SetUp() override {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        application_ = std::make_unique<QApplication>(argc_, argv_);
        std::setlocale(LC_NUMERIC, "C");
        OrvelinFineTune::Look::applyLight(*application_);
    }
    void TearDown() override { application_.reset(); }

private:
    int argc_ = 1;
    char name_[28] = "OrvelinFineTuneScreensTests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> application_;
};

[[maybe_unused]] ::testing::Environment* const registered =
    ::testing::AddGlobalTestEnvironment(new QtWidgetsApplication);

}  // namespace
