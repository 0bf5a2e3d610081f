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

constexpr AnswerField kRenderedCard[] = {
    {"path", "string"},
    {"width", "number"},
    {"height", "number"},
    {"collage_drawn", "number"},
};

constexpr AnswerField kLifeMap[] = {
    {"year", "number | null"},
    {"points", "LifePoint[]"},
    {"photos_with_place", "number"},
    {"photos_total", "number"},
    {"countries", "number"},
    {"cities", "number"},
    {"country_codes", "string[]"},
    {"years", "LifeYear[]"},
    {"cell_deg", "number"},
};

constexpr AnswerField kLifePoint[] = {
    {"lat", "number"},
    {"lon", "number"},
    {"count", "number"},
};

constexpr AnswerField kLifeYear[] = {
    {"year", "number"},
    {"count", "number"},
};

// The outline of the world's land as one SVG path, and its view box.
constexpr AnswerField kWorldOutline[] = {
    {"path", "string"},
    {"view_box", "string"},
};

constexpr AnswerRecord kRecords[] = {
    {"RenderedCard", kRenderedCard},
    {"LifeMap", kLifeMap},
    {"LifePoint", kLifePoint},
    {"LifeYear", kLifeYear},
    {"WorldOutline", kWorldOutline},
};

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

Area cards_area() { return {kCommands, kRecords, kEnums}; }

}  // namespace lu::contract
