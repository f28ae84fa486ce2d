#pragma once

// The pure steps of the desk panel's view.

#include <optional>

#include "announce/desk_model.h"

namespace radio {

// The server's lists, then each learned value the list does not hold yet
// (trimmed, case-insensitive), in learned order.
DeskLists mergeLists(const DeskLists& server, const DeskLists& learned);
// The server's forms plus "interno", "estacionamento" and "livre" completed
// from the built-in ones.
CallForms ensureCallForms(const std::optional<CallForms>& server);
// Which screens the page shows.
DeskModules deskModules(const DeskAppUI& ui);
// Notices play once: avisos on, or the free-text call allowed.
bool avisoPlayOnce(const DeskAppUI& ui);
// The model without what is switched off and without HID triggers.
DeskAppUI visibleDeskApp(const DeskAppUI& model);

}  // namespace radio
