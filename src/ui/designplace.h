#pragma once

#include <initializer_list>

class QDialog;
class QWidget;

namespace velmora {

// The main window's design: a client area of 678 x 444 with bands of 33.
inline constexpr int DesignClientWidth = 678;
inline constexpr int DesignClientHeight = 444;
inline constexpr int DesignPanelHeight = 33;

// Places a control at its design position, shifted down by dy; a platform font larger than the design font
// may widen or heighten it, in which case it grows about its design centre line so that nothing is clipped.
void PlaceAtDesign(QWidget *w, int left, int top, int width, int height, int dy);

// Places a control whose right edge keeps its design distance from the parent's right edge, or stands
// further left where `rightLimit` (the next control's left edge less a gap) says so.
void PlaceRightAtDesign(QWidget *w, int parentWidth, int designLeft, int top, int width, int height, int dy,
                        int rightLimit);

// A band's height: the design height, or more where the platform font makes a control taller.
int BandHeight(std::initializer_list<const QWidget *> controls);

// The width a window needs to show its whole title in its title bar: the title as the desktop draws it
// (bold, at the application's font size) with room for the window's icon and buttons.
int TitleBarWidth(const QWidget *window);

// Keeps a dialog at least TitleBarWidth wide, through changes of its title and font. A dialog with a layout
// gets the width from it; a dialog of fixed size is widened where its design width falls short.
void KeepTitleWhole(QDialog *dialog);

} // namespace velmora
