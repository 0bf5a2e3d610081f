// The records of share cards and the life map, in the order the page's copy lists them.
#include "src/contract/areas.hpp"

namespace lu::contract {

namespace {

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

}  // namespace

std::span<const AnswerRecord> cards_records() { return kRecords; }

}  // namespace lu::contract
