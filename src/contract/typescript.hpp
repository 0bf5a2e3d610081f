// The page's copy of the contract, as TypeScript: a union of string literals for every
// word set, an interface for every record, the map `Commands` of every command to its
// argument object and answer type, the map `Events` of every event to its payload type,
// and the names of both as const arrays. make_contract_ts writes it at build time into
// the page's src/generated/contract.ts; api.ts types invoke and listen by it.
#pragma once

#include <string>

namespace lu::contract {

// The whole file. Declarations that do not resolve (a type outside the language, a name
// that is neither a record nor a word set) are written as they are, so tsc names them.
std::string typescript();

}  // namespace lu::contract
