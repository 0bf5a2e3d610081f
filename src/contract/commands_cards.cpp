// Share cards (the receipt, the certificate, the life map) and the life map itself.
#include "src/contract/areas.hpp"

namespace lu::contract {

namespace {

using enum ArgType;

constexpr std::string_view kCardKindWords[] = {"receipt", "certificate", "life_map"};
constexpr EnumDecl kCardKind{"CardKind", kCardKindWords};
constexpr std::string_view kCardSizeWords[] = {"portrait", "wide"};
constexpr EnumDecl kCardSize{"CardSize", kCardSizeWords};

constexpr const EnumDecl* kEnums[] = {&kCardKind, &kCardSize};

// The keys of a card, and where a saved or shared card goes.
constexpr ArgDecl kCardArgs[] = {word_arg("kind", kCardKind), word_arg("size", kCardSize),
                                 optional_arg("planIds", text_list), optional_arg("year", i32),
                                 optional_arg("collageFileIds", i64_list)};
constexpr ArgDecl kCardFileArgs[] = {word_arg("kind", kCardKind), word_arg("size", kCardSize),
                                     optional_arg("planIds", text_list), optional_arg("year", i32),
                                     optional_arg("collageFileIds", i64_list), arg("outPath", text)};
constexpr ArgDecl kLifeMapArgs[] = {optional_arg("year", i32)};

constexpr CommandDecl kCommands[] = {
    {"render_card", Mode::async, kCardArgs, "RenderedCard"},
    {"save_card", Mode::async, kCardFileArgs, "string"},
    {"copy_card", Mode::async, kCardArgs, "RenderedCard"},
    {"share_card", Mode::async, kCardFileArgs, "string"},
    {"life_map", Mode::async, kLifeMapArgs, "LifeMap"},
    {"world_outline", Mode::sync, {}, "WorldOutline"},
};

}  // namespace

Area cards_area() { return {kCommands, cards_records(), kEnums}; }

}  // namespace lu::contract
