#pragma once

#include <initializer_list>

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

} // namespace velmora
