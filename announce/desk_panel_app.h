#pragma once

// The desk panel as the announcements read it.

#include <memory>

#include "announce/desk_app.h"
#include "announce/desk_panel.h"

namespace radio {

// The announcements' view of a DeskApp; null for a null panel.
std::shared_ptr<DeskPanel> NewDeskPanel(std::shared_ptr<DeskApp> desk);

}  // namespace radio
