#pragma once

// The desk panel as the server session sees it.

#include <memory>

#include "announce/desk_app.h"
#include "serverlink/radio_sync.h"

namespace radio {

// The session's view of a DeskApp; null for a null panel.
std::shared_ptr<deskLink> NewDeskLink(std::shared_ptr<DeskApp> desk);

// The panel's keys of a "playerStatus": "buttons" (the enabled ones, each
// {id, label, ready, group, imageUrl, imageChecksum}), "calls",
// "callForms", "lists" and "voice" of the view.
nlohmann::json deskStatusKeys(const DeskAppUI& view);

}  // namespace radio
