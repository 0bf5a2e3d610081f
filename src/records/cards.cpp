// The records of share cards and the life map, in the order the page's copy lists them.
#include "src/contract/areas.hpp"
#include "src/records/cards.hpp"

namespace lu::contract {

namespace {

constexpr AnswerRecord kRecords[] = {
    declare<sharecard::RenderedCard>(), declare<lifemap::LifeMap>(),       declare<lifemap::LifePoint>(),
    declare<lifemap::LifeYear>(),       declare<records::WorldOutline>(),
};

}  // namespace

std::span<const AnswerRecord> cards_records() { return kRecords; }

}  // namespace lu::contract
