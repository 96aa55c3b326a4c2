// The widget kit: the window's Return key, the drop zone, the segmented picker, the disclosure
// group, the elided name and the buttons' padding, driven with real events.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDropEvent>
#include <QFontMetrics>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <vector>

#include "OrvelinFineTune/Screens/ButtonPaddingStyle.hpp"
#include "OrvelinFineTune/Screens/DefaultAction.hpp"
#include "OrvelinFineTune/Screens/DisclosureGroup.hpp"
#include "OrvelinFineTune/Screens/DropZone.hpp"
#include "OrvelinFineTune/Screens/ElidedLabel.hpp"
#include "OrvelinFineTune/Screens/SegmentedPicker.hpp"
#include "OrvelinFineTune/Screens/Symbols.hpp"

namespace {

namespace fs = std::filesystem;
using namespace OrvelinFineTune;

// A window with three buttons; the first and third answer Return.
struct ReturnWindow {
    // The window owns the three buttons as Qt children, so they go with it; the layout built in
    // the constructor is parented to it as well.
    QWidget window;
    QPushButton* first = new QPushButton(QStringLiteral("first"), &window);
    QPushButton* plain = new QPushButton(QStringLiteral("plain"), &window);
    QPushButton* third = new QPushButton(QStringLiteral("third"), &window);
    // One click counter per button, bumped by the lambdas connected in the constructor and read by
    // the tests after each key press.
    int firstClicks = 0;
    int plainClicks = 0;
    int thirdClicks = 0;

    ReturnWindow() {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(first);
        layout->addWidget(plain);
        layout->addWidget(third);
        // Only first and third are marked, and install runs after both marks, so plain stays an
        // ordinary button that Return has to pass over.
        DefaultAction::mark(*first);
        DefaultAction::mark(*third);
        DefaultAction::install(window);
        QObject::connect(first, &QPushButton::clicked, [this] { ++firstClicks; });
        QObject::connect(plain, &QPushButton::clicked, [this] { ++plainClicks; });
        QObject::connect(third, &QPushButton::clicked, [this] { ++thirdClicks; });
    }
};

TEST(DefaultAction, ReturnClicksTheFirstMarkedButtonThatIsVisibleAndEnabled) {
    struct Case {
        const char* name;
        bool firstVisible;
        bool firstEnabled;
        bool thirdEnabled;
        int firstClicks;
        int thirdClicks;
    };
    // Each case builds a fresh window, so clicks never carry over. A visible, enabled first takes
    // Return and third stays at 0. Hiding or disabling first moves the click to third. With first
    // and third both disabled, no button is clicked.
    const Case cases[] = {
        {"first marked button answers", true, true, true, 1, 0},
        {"hidden first: the next marked one", false, true, true, 0, 1},
        {"disabled first: the next marked one", true, false, true, 0, 1},
        {"none usable: nothing", true, false, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReturnWindow w;
        w.first->setVisible(c.firstVisible);
        w.first->setEnabled(c.firstEnabled);
        w.third->setEnabled(c.thirdEnabled);
        // Sent to a plain button that lets Return pass, as a focused button would.
        QTest::keyClick(w.plain, Qt::Key_Return);
        EXPECT_EQ(w.firstClicks, c.firstClicks);
        EXPECT_EQ(w.thirdClicks, c.thirdClicks);
        // The key was sent to plain, yet plain is never clicked: only marked buttons answer
        // Return.
        EXPECT_EQ(w.plainClicks, 0);
    }
}

TEST(DefaultAction, EnterOnTheKeypadCountsAsReturnButReturnWithAModifierDoesNot) {
    ReturnWindow w;
    // Keypad Enter arrives as Key_Enter with KeypadModifier and clicks first once; the Ctrl+Return
    // below leaves the count at 1.
    QTest::keyClick(&w.window, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(w.firstClicks, 1);
    QTest::keyClick(&w.window, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(w.firstClicks, 1);
}

// Sends a drag over the zone and a drop of `mime`; returns whether the drop was taken.
bool drop(DropZone& zone, const QMimeData& mime, bool* targetedWhileOver = nullptr) {
    // The centre of the zone's own rect, which is why callers resize the zone before dropping on
    // it.
    const QPoint centre = zone.rect().center();
    QDragEnterEvent enter(centre, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&zone, &enter);
    // Read between enter and drop, the only moment the zone should report itself as targeted.
    if (targetedWhileOver != nullptr) {
        *targetedWhileOver = zone.targeted();
    }
    QDropEvent dropped(QPointF(centre), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&zone, &dropped);
    // Only the drop's acceptance is returned; the enter event's acceptance is not looked at here.
    return dropped.isAccepted();
}

TEST(DropZone, OfADropOnlyTheFirstAddressIsChosen) {
    DropZone zone;
    zone.resize(300, 200);
    std::vector<fs::path> chosen;
    // Collects every emitted path, so a second emit for the same drop would show up as an extra
    // entry.
    QObject::connect(&zone, &DropZone::dropped, [&chosen](const fs::path& item) { chosen.push_back(item); });
    QMimeData mime;
    // Three local addresses, the first in Cyrillic, so the single expected entry also checks that
    // non-Latin names survive the conversion to fs::path.
    mime.setUrls({QUrl::fromLocalFile(QStringLiteral("/записи/первая")), QUrl::fromLocalFile(QStringLiteral("/b")),
                  QUrl::fromLocalFile(QStringLiteral("/c"))});
    bool targeted = false;
    EXPECT_TRUE(drop(zone, mime, &targeted));
    EXPECT_TRUE(targeted);
    // Targeted is true while the drag hovers and false again once the drop has landed.
    EXPECT_FALSE(zone.targeted());
    EXPECT_EQ(chosen, std::vector<fs::path>{fs::path("/записи/первая")});
}

TEST(DropZone, RefusesDropsWithoutALocalAddress) {
    struct Case {
        const char* name;
        QList<QUrl> urls;
    };
    // The second case puts a local address after a web one; since only the first address counts,
    // that drop is refused too.
    const Case cases[] = {
        {"an empty list", {}},
        {"a web address first", {QUrl(QStringLiteral("https://example.org/a.zip")), QUrl::fromLocalFile("/a")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DropZone zone;
        zone.resize(300, 200);
        int drops = 0;
        QObject::connect(&zone, &DropZone::dropped, [&drops](const fs::path&) { ++drops; });
        QMimeData mime;
        // Setting the uri-list format explicitly keeps the data offering addresses even for an
        // empty list, so the refusal comes from the zone reading the list itself.
        mime.setData(QStringLiteral("text/uri-list"), QByteArray());
        mime.setUrls(c.urls);
        EXPECT_FALSE(drop(zone, mime));
        EXPECT_EQ(drops, 0);
        EXPECT_FALSE(zone.targeted());
    }
}

TEST(DropZone, IgnoresDragsThatCarryNoAddresses) {
    DropZone zone;
    QMimeData text;
    text.setText(QStringLiteral("просто текст"));
    // Only the enter event is sent: text without addresses has to be ignored right there, and the
    // zone never becomes targeted.
    QDragEnterEvent enter(QPoint(1, 1), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&zone, &enter);
    EXPECT_FALSE(enter.isAccepted());
    EXPECT_FALSE(zone.targeted());
}

TEST(SegmentedPicker, ClickingASegmentChoosesItAndSetting) {
    SegmentedPicker picker({QStringLiteral("Только мой голос"), QStringLiteral("Баланс"), QStringLiteral("Осторожно")});
    picker.setObjectName(QStringLiteral("goal"));
    // Index 1 is set before the spy exists, so activated is recorded only from the click onward.
    picker.setCurrentIndex(1);
    QSignalSpy activated(&picker, &SegmentedPicker::activated);
    EXPECT_EQ(picker.currentIndex(), 1);
    EXPECT_TRUE(activated.isEmpty());

    // Segments are found by the picker's object name, a dot and their index, here goal.0.
    auto* first = picker.findChild<QPushButton*>(QStringLiteral("goal.0"));
    ASSERT_NE(first, nullptr);
    QTest::mouseClick(first, Qt::LeftButton);
    EXPECT_EQ(picker.currentIndex(), 0);
    ASSERT_EQ(activated.size(), 1);
    EXPECT_EQ(activated.front().front().toInt(), 0);

    // 7 lies past the three segments, so the picker keeps index 0.
    picker.setCurrentIndex(7);
    EXPECT_EQ(picker.currentIndex(), 0);
}

// The chosen segment draws its title bold: squeezed to equal shares of a narrow row, a long
// title lost its first and last letters.
TEST(SegmentedPicker, EverySegmentFitsItsTitleInBold) {
    SegmentedPicker picker({QStringLiteral("Только мой голос"), QStringLiteral("Баланс"), QStringLiteral("Осторожно")});
    picker.setObjectName(QStringLiteral("goal"));
    // At the narrowest width the picker asks for, each segment's share of the row is as small as
    // it can get.
    picker.resize(picker.minimumSizeHint().width(), picker.sizeHint().height());
    picker.show();
    for (int index = 0; index < 3; ++index) {
        SCOPED_TRACE(index);
        QPushButton* segment = picker.segment(index);
        ASSERT_NE(segment, nullptr);
        QFont bold = segment->font();
        bold.setBold(true);
        // Every segment, chosen or not, must exceed its title's bold width by more than 24 px.
        EXPECT_GT(segment->width(), QFontMetrics(bold).horizontalAdvance(segment->text()) + 24);
    }
}

TEST(DisclosureGroup, TheHeaderOpensAndClosesTheContent) {
    DisclosureGroup group(QStringLiteral("Подробный журнал"));
    auto* content = new QPushButton(QStringLiteral("внутри"));
    group.contentLayout()->addWidget(content);
    QSignalSpy changed(&group, &DisclosureGroup::expandedChanged);
    // The group starts closed: content added to contentLayout stays hidden until the header is
    // clicked.
    EXPECT_FALSE(group.isExpanded());
    EXPECT_FALSE(content->isVisibleTo(&group));

    QTest::mouseClick(group.header(), Qt::LeftButton);
    EXPECT_TRUE(group.isExpanded());
    EXPECT_TRUE(content->isVisibleTo(&group));
    // Asking for the state it already has emits nothing, so the count stays at 1.
    group.setExpanded(true);
    EXPECT_EQ(changed.size(), 1);

    // A second click closes the group and emits once more.
    QTest::mouseClick(group.header(), Qt::LeftButton);
    EXPECT_FALSE(content->isVisibleTo(&group));
    EXPECT_EQ(changed.size(), 2);
}

TEST(ElidedLabel, ANameThatDoesNotFitGivesWayInTheMiddle) {
    struct Case {
        const char* name;
        const char* text;
        int width;
        bool elided;
    };
    // A width of 0 means one pixel short of the whole name, measured in the loop with the label's
    // own font.
    const Case cases[] = {
        {"fits", "Записи клиента", 300, false},
        {"one letter too long", "Записи клиента Иванова за ноябрь 2026", 0, true},
        {"far too long", "Записи клиента Иванова Петра Сергеевича за ноябрь 2026 года, исправленные", 150, true},
        {"narrowest", "Записи клиента Иванова", 40, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromUtf8(c.text);
        ElidedLabel label(name);
        label.show();
        const int whole = label.fontMetrics().horizontalAdvance(name);
        // The label asks for exactly the width of its whole name, so a layout that grants its size
        // hint never elides it.
        EXPECT_EQ(label.sizeHint().width(), whole);
        label.resize(c.width > 0 ? c.width : whole - 1, label.sizeHint().height());
        // name() keeps the full text whatever is shown, while text() holds the displayed, possibly
        // shortened string, and that string must fit the width.
        EXPECT_EQ(label.name(), name);
        EXPECT_LE(label.fontMetrics().horizontalAdvance(label.text()), label.width());
        if (c.elided) {
            EXPECT_TRUE(label.text().contains(QStringLiteral("…"))) << label.text().toStdString();
            // Cutting in the middle keeps the first and last characters, here the name's first
            // letter and its closing letter or digit.
            EXPECT_EQ(label.text().front(), name.front());
            EXPECT_EQ(label.text().back(), name.back());
        } else {
            EXPECT_EQ(label.text(), name);
        }
        // Room again brings the whole name back.
        label.resize(whole + 10, label.height());
        EXPECT_EQ(label.text(), name);
    }
}

// The title keeps the same room from the frame on both sides, long or short.
TEST(ButtonPaddingStyle, EveryButtonKeepsRoomBesideItsTitle) {
    const char* const titles[] = {"Далее",
                                  "Итог",
                                  "Выбрать папку…",
                                  "Выбрать архив или манифест…",
                                  "Открыть скачанные файлы…",
                                  "Начать дообучение",
                                  "Показать модель в папке"};
    for (const char* title : titles) {
        SCOPED_TRACE(title);
        QPushButton button(QString::fromUtf8(title));
        const int frame = button.style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
        const int text = button.fontMetrics().horizontalAdvance(button.text());
        // sizeHint minus the text width is the room around the title. It must cover sidePadding
        // plus the frame on each side; if sidePadding were 12 and the frame 2, that would be at
        // least 28 px.
        EXPECT_GE(button.sizeHint().width() - text, 2 * (ButtonPaddingStyle::sidePadding + frame));
    }
}

TEST(Symbols, EverySymbolDrawsSomethingInItsColour) {
    // Walks every Symbol value from 0 through chevronDown, so chevronDown has to be the last value
    // of a gap-free numbering.
    for (int symbol = 0; symbol <= static_cast<int>(Symbol::chevronDown); ++symbol) {
        SCOPED_TRACE(symbol);
        const QImage image = symbolPixmap(static_cast<Symbol>(symbol), Qt::red, 24).toImage();
        int painted = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                if (pixel.alpha() > 0) {
                    ++painted;
                    // Red has no green component, so every pixel with any coverage, edge pixels
                    // included, must keep green at zero.
                    EXPECT_EQ(pixel.green(), 0);
                }
            }
        }
        // More than 20 painted pixels in the image drawn at size 24 rules out a blank or
        // near-blank symbol.
        EXPECT_GT(painted, 20);
    }
}

}  // namespace
