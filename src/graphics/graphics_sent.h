#pragma once

// What this computer sent to the Graphics Library and the service accepted (a new graphic, an
// edit, a move made here) since the graphics state was last saved. A run saves its state every
// few seconds at most, but records each accepted change in "graphics-sent.json" before its next
// request: killed in between, it would otherwise forget that the library's version is its own,
// and an edit made here afterwards would read as a change on both sides (a second file, a second
// graphic). Every load of the state folds the entries in; every save of the state holds them,
// and removes the file.

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "base/uuid.h"
#include "graphics/graphics_state.h"

namespace zvn {

struct SentGraphic {
    // The tracked graphic as the state held it when the change was sent; none for a new graphic.
    std::optional<TrackedGraphic> before;
    TrackedGraphic after;  // as the run tracks it once the service accepted the change

    friend bool operator==(SentGraphic const&, SentGraphic const&) = default;
};

// Adds `sent` to the entries recorded for `device` (entries of another device are dropped) and
// writes them, flushed, in one replacement of the file. The writer's error text on failure.
[[nodiscard]] std::expected<void, std::string> remember_sent_graphic(Uuid const& device, SentGraphic sent);

// `state` with the recorded entries of its device folded in, in order, each only while the state
// still holds what it was sent from: an entry the state already holds, or one it moved past,
// changes nothing. The same pointer when there are none.
[[nodiscard]] std::shared_ptr<GraphicsState const> with_sent_graphics(std::shared_ptr<GraphicsState const> state);

// Whether any entries are recorded: a state loaded now is not yet the one on disk.
[[nodiscard]] bool sent_graphics_recorded();

// Removes the file; for a saved state that holds every entry.
void forget_sent_graphics();

}  // namespace zvn
