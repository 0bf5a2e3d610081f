// The share-card commands (render_card, save_card, copy_card, share_card), the life map's
// (life_map, world_outline), and the card address of the loopback server
// (GET /card/<name>). The engine (core/cards/) draws and writes; these bodies gather a
// card's data from the job under the database lock and answer refusals as bare codes
// the page turns into its own sentences.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/cards/sharecard.hpp"
#include "shell/shell.hpp"
#include "src/lib.hpp"

namespace lu::app::commands {

// The arguments every card command reads, in their order.
struct CardArgs {
  sharecard::CardKind kind = sharecard::CardKind::receipt;
  sharecard::CardSize size = sharecard::CardSize::portrait;
  std::vector<std::string> plan_ids;
  std::optional<std::int32_t> year;
  std::vector<std::int64_t> collage_file_ids;
};

// The card's data: the certificate's facts for the plans, the life map for a life-map
// card, and for the first four collage files that exist the middle squares of their
// 1600-pixel thumbnails (each made once and cached, the thumbnail first when missing).
// The lock is held for the database reads only.
std::expected<sharecard::CardData, CommandError> card_data(AppState& state, const CardArgs& args);

// The checks and the save shared by save_card and share_card; answers the saved path.
// Refusals: "not_absolute", "no_folder", "inside_source", "inside_library", "exists".
std::expected<std::filesystem::path, CommandError> save_card_to(AppState& state, const CardArgs& args,
                                                                std::string_view target);

// "December 15, 2026": an issue date in UTC.
std::string issued_text(std::chrono::system_clock::time_point now);

CommandResult render_card(Call& call);
CommandResult save_card(Call& call);
CommandResult copy_card(Call& call);
CommandResult share_card(Call& call);
CommandResult life_map(Call& call);
CommandResult world_outline(Call& call);

// The card address: a name of the card form is read from the cards folder and answered
// as a PNG that is never kept; anything else is 404 with an empty body. Like the
// thumbnails it sits behind the shell's token, Host and Origin checks, and carries no
// header that would let another origin read it.
shell::SchemeResponse serve_card(std::string_view path);
void card_scheme(shell::Host& host, shell::SchemeRequest request, shell::SchemeResponder responder);

// At start-up: the cards folder may sit in memory (a tmpfs TMPDIR) and nothing else
// empties it, so cards older than a day go, and all but the newest 50 of the rest.
void prune_card_folder();

}  // namespace lu::app::commands
