// The screenshot mode: when the "snapshots" setting names a folder, the program stages a fixed
// series of screens and states on the model, as a user's actions or a real run would, writes a PNG
// of the window's content after each, and closes the window, which quits.
//
// The pictures, in order: "1-start"; only while data can be downloaded and is incomplete,
// "1-start-downloading", "1-start-installing" and "1-start-failed"; "2-settings";
// "3-settings-own-voice"; "4-running" (staged: nothing runs); and, when a finished saved run exists,
// "5-result" with the newest one. A picture that cannot be made or written is skipped.
//
// The staged values are never written anywhere. Opening the finished run's report must not pack
// it (that would write into the user's run folder): the program gives the model a packing step
// that writes nothing while the mode is on. The window closes without the busy question, which
// nobody would be there to answer.
#pragma once

#include <QObject>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace OrvelinFineTune {

class AppModel;
class MainWindow;

class Snapshots : public QObject {
    Q_OBJECT
public:
    // Starts the series into `folder` (created with its parents; a failure only costs pictures)
    // once the event loop runs, and returns at once. The series holds the model and the window
    // for its whole life; both must outlive it, which they do as it ends by closing the window.
    static void run(AppModel& model, MainWindow& window, const std::filesystem::path& folder);

    // Writes the picture of the window's content as `folder`/`name`.png, replacing an older one:
    // the content drawn over the window's background colour, so nothing translucent stays so.
    // False when it could not be written.
    static bool shoot(MainWindow& window, const std::string& name, const std::filesystem::path& folder);

private:
    using Step = std::function<void()>;

    Snapshots(AppModel& model, MainWindow& window, std::filesystem::path folder);
    void plan();
    void next();
    // Runs `step`, then waits for the screens to redraw and takes the picture.
    void picture(const std::string& name, Step step);
    void waitForSurvey();

    AppModel& model_;
    MainWindow& window_;
    std::filesystem::path folder_;
    std::vector<Step> steps_;
    std::size_t nextStep_ = 0;
};

}  // namespace OrvelinFineTune
