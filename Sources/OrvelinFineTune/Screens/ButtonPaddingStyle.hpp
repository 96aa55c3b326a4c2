// The application's widget style: another style (Fusion) with one change, room beside a push
// button's title. Fusion widens short buttons to 80 pixels but leaves a long title 2 or 3 pixels
// from the frame; here every push button keeps `sidePadding` pixels between its title (and icon)
// and its frame on both sides, as the segmented picker's segments do. Buttons drawn by a style
// sheet of their own (links, segments) size themselves as the sheet says.
#pragma once

#include <QProxyStyle>

namespace OrvelinFineTune {

class ButtonPaddingStyle : public QProxyStyle {
    Q_OBJECT
public:
    static constexpr int sidePadding = 12;

    // Takes ownership of `base`.
    explicit ButtonPaddingStyle(QStyle* base);

    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contents,
                           const QWidget* widget) const override;
};

}  // namespace OrvelinFineTune
