// One QApplication for the whole test run, on the offscreen platform unless the environment names
// another, with the application's own look, so texts are measured and drawn as the program does.
#include <gtest/gtest.h>

#include <QApplication>
#include <memory>

#include "OrvelinFineTune/Screens/Look.hpp"

namespace {

class WidgetApplication : public ::testing::Environment {
public:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        application_ = std::make_unique<QApplication>(argc_, argv_);
        OrvelinFineTune::Look::applyLight(*application_);
    }
    void TearDown() override { application_.reset(); }

private:
    int argc_ = 1;
    char name_[28] = "OrvelinFineTuneScreensTests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> application_;
};

[[maybe_unused]] ::testing::Environment* const registered = ::testing::AddGlobalTestEnvironment(new WidgetApplication);

}  // namespace
