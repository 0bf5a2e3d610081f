// The page records of leaving a cloud service: the proof of an export with its
// cloud-only items, the storage plans and savings, the gate and the certificate.
#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/cloud/certificate.hpp"
#include "core/cloud/gate.hpp"
#include "core/cloud/leave_cloud.hpp"
#include "core/cloud/leave_cloud_plans.hpp"
#include "src/records/page_record.hpp"

namespace lu::records {

// The answer of storage_plans: the whole table with the date of its prices.
struct StoragePlans {
  std::vector<leave_cloud::StoragePlan> plans;
  // The date and the note are views while plans is an owned vector: copying a StoragePlans copies
  // the table but not these characters, which must live elsewhere for as long as the answer is in
  // use.
  std::string_view prices_as_of;
  std::string_view note;
};

// The answer of certificate: its facts and the lines of the receipt and certificate.
struct CertificateAnswer {
  certificate::Certificate certificate;
  // The lines are owned strings, unlike the views of StoragePlans, so they can be composed for one
  // answer and stay valid when the code that made them returns.
  std::vector<std::string> receipt_lines;
  std::vector<std::string> certificate_lines;
};

}  // namespace lu::records

namespace lu::contract {

// The word comes from the engine's own service_word, so the engine and the page share one
// spelling. This specialization stands above the CloudProof record because C++ wants an explicit
// specialization declared before the first use that would instantiate the template for that type.
template <>
struct WordsOf<leave_cloud::CloudService> {
  static constexpr std::string_view set = "CloudService";
  static std::string_view word(leave_cloud::CloudService s) { return leave_cloud::service_word(s); }
};

// Same arrangement as for CloudService: provider_word decides the spelling and set is the name the
// page knows the words by. Keep it ahead of the records that carry a provider.
template <>
struct WordsOf<leave_cloud::StorageProvider> {
  static constexpr std::string_view set = "StorageProvider";
  static std::string_view word(leave_cloud::StorageProvider p) { return leave_cloud::provider_word(p); }
};

template <>
struct Record<leave_cloud::CloudProof> {
  using T = leave_cloud::CloudProof;
  static constexpr std::string_view name = "CloudProof";
  // service_label is not a member of the proof: it is worked out from the same service value that
  // the entry before it reads, so the word and the label cannot disagree. The other entries pass
  // the proof's members on as they stand; complete, for example, is not derived here from missing
  // or other_files_accounted, so a rule that ties them has to be kept where the proof is filled.
  static constexpr auto members = std::tuple{
      field("service", &T::service),
      field("service_label", +[](const T& p) { return leave_cloud::service_label(p.service); }),
      field("source_ids", &T::source_ids),
      field("library_done", &T::library_done),
      field("total", &T::total),
      field("total_bytes", &T::total_bytes),
      field("in_library", &T::in_library),
      field("set_aside", &T::set_aside),
      field("already_had", &T::already_had),
      field("same_in_cloud", &T::same_in_cloud),
      field("unreadable", &T::unreadable),
      field("skipped", &T::skipped),
      field("missing", &T::missing),
      field("in_library_total", &T::in_library_total),
      field("cloud_only", &T::cloud_only),
      field("also_elsewhere", &T::also_elsewhere),
      field("verified", &T::verified),
      field("other_files", &T::other_files),
      field("other_files_accounted", &T::other_files_accounted),
      field("by_album", &T::by_album),
      field("not_in_album", &T::not_in_album),
      field("by_year", &T::by_year),
      field("metadata", &T::metadata),
      field("complete", &T::complete),
  };
};

template <>
struct Record<leave_cloud::ProofAlbum> {
  using T = leave_cloud::ProofAlbum;
  static constexpr std::string_view name = "ProofAlbum";
  // album is the only entry marked lossy. The keys items and cloud_only are the same as in
  // ProofYear, so the page can read both breakdowns alike; rename them in both records or in
  // neither.
  static constexpr auto members =
      std::tuple{field("album", &T::album, lossy), field("items", &T::items), field("cloud_only", &T::cloud_only)};
};

template <>
struct Record<leave_cloud::ProofYear> {
  using T = leave_cloud::ProofYear;
  static constexpr std::string_view name = "ProofYear";
  static constexpr auto members =
      std::tuple{field("year", &T::year), field("items", &T::items), field("cloud_only", &T::cloud_only)};
};

template <>
struct Record<leave_cloud::ProofMetadata> {
  using T = leave_cloud::ProofMetadata;
  static constexpr std::string_view name = "ProofMetadata";
  static constexpr auto members = std::tuple{
      field("dates_from_json", &T::dates_from_json), field("gps_from_json", &T::gps_from_json),
      field("captions", &T::captions),               field("titles", &T::titles),
      field("albums_used", &T::albums_used),         field("written_into_files", &T::written_into_files),
  };
};

template <>
struct Record<leave_cloud::CloudOnlyItem> {
  using T = leave_cloud::CloudOnlyItem;
  static constexpr std::string_view name = "CloudOnlyItem";
  // The lossy marker is given field by field and does not follow from the record, so name, album
  // and library_path each carry it. A text field added here needs that choice made anew.
  static constexpr auto members = std::tuple{
      field("file_id", &T::file_id), field("name", &T::name, lossy), field("album", &T::album, lossy),
      field("year", &T::year),       field("size", &T::size),        field("library_path", &T::library_path, lossy),
  };
};

template <>
struct Record<records::StoragePlans> {
  using T = records::StoragePlans;
  static constexpr std::string_view name = "StoragePlans";
  static constexpr auto members =
      std::tuple{field("plans", &T::plans), field("prices_as_of", &T::prices_as_of), field("note", &T::note)};
};

template <>
struct Record<leave_cloud::StoragePlan> {
  using T = leave_cloud::StoragePlan;
  static constexpr std::string_view name = "StoragePlan";
  // provider_label is a stored member here, while CloudProof computes its service_label. Code that
  // fills a plan therefore has to set provider and provider_label together, since nothing in this
  // table brings them into step.
  static constexpr auto members = std::tuple{
      field("id", &T::id),
      field("provider", &T::provider),
      field("provider_label", &T::provider_label),
      field("name", &T::name),
      field("storage_gb", &T::storage_gb),
      field("usd_per_year_cents", &T::usd_per_year_cents),
      field("estimate", &T::estimate),
  };
};

template <>
struct Record<leave_cloud::Savings> {
  using T = leave_cloud::Savings;
  static constexpr std::string_view name = "Savings";
  // usd_per_year goes through records::finite instead of a member pointer, since a floating-point
  // value can be NaN or infinite and JSON has no number for either. usd_per_year_cents is read
  // directly. The two are separate members of Savings and neither is computed from the other here,
  // so a change to how one is filled has to be made for the other too.
  static constexpr auto members = std::tuple{
      field("plans", &T::plans),
      field("providers_label", &T::providers_label),
      field("usd_per_year_cents", &T::usd_per_year_cents),
      field("usd_per_year", +[](const T& s) { return records::finite(s.usd_per_year); }),
      field("estimate", &T::estimate),
      field("prices_as_of", &T::prices_as_of),
      field("note", &T::note),
  };
};

template <>
struct Record<gate::GateStatus> {
  using T = gate::GateStatus;
  static constexpr std::string_view name = "GateStatus";
  // safe is passed on as the engine set it, not worked out here from the safe flags of the single
  // sources, so the whole answer and its parts agree only if the gate fills them so.
  static constexpr auto members =
      std::tuple{field("safe", &T::safe), field("sources", &T::sources), field("explanation", &T::explanation)};
};

template <>
struct Record<gate::SourceGate> {
  using T = gate::SourceGate;
  static constexpr std::string_view name = "SourceGate";
  // The set name SourceKind is written by hand here and again for kind in CertificateSource. Both
  // have to keep the same spelling for the two fields to refer to one set of words.
  static constexpr auto members = std::tuple{
      field("source_id", &T::source_id),
      field("source_path", &T::source_path),
      field("source_kind", &T::source_kind, words("SourceKind")),
      field("safe", &T::safe),
      field("items", &T::items),
      field("explanation", &T::explanation),
  };
};

template <>
struct Record<gate::GateItem> {
  using T = gate::GateItem;
  static constexpr std::string_view name = "GateItem";
  // The set of id is named by hand through words, as no WordsOf in this header covers it. reason
  // and at are read as stored, whether the item passes or not.
  static constexpr auto members = std::tuple{field("id", &T::id, words("GateItemId")), field("pass", &T::pass),
                                             field("reason", &T::reason), field("at", &T::at)};
};

template <>
struct Record<records::CertificateAnswer> {
  using T = records::CertificateAnswer;
  static constexpr std::string_view name = "CertificateAnswer";
  // The Record of Certificate comes further down, so naming the member here must not need that
  // specialization yet; the entry holds just the key and the member pointer.
  static constexpr auto members = std::tuple{field("certificate", &T::certificate),
                                             field("receipt_lines", &T::receipt_lines),
                                             field("certificate_lines", &T::certificate_lines)};
};

template <>
struct Record<certificate::Certificate> {
  using T = certificate::Certificate;
  static constexpr std::string_view name = "Certificate";
  // The counts are stored facts, not sums made here: lost is not computed as files_total minus
  // files_accounted_for. With 100 files and 98 accounted for, this table would pass on whatever
  // lost holds, so keeping the three consistent belongs to the code that fills the certificate.
  static constexpr auto members = std::tuple{
      field("stage", &T::stage, words("CertificateStage")),
      field("files_total", &T::files_total),
      field("files_accounted_for", &T::files_accounted_for),
      field("lost", &T::lost),
      field("duplicates_found", &T::duplicates_found),
      field("proven_copies", &T::proven_copies),
      field("set_aside", &T::set_aside),
      field("bytes_you_can_get_back", &T::bytes_you_can_get_back),
      field("bytes_in", &T::bytes_in),
      field("files_kept", &T::files_kept),
      field("verified", &T::verified),
      field("ledger_complete", &T::ledger_complete),
      field("sources", &T::sources),
      field("savings", &T::savings),
  };
};

template <>
struct Record<certificate::CertificateSource> {
  using T = certificate::CertificateSource;
  static constexpr std::string_view name = "CertificateSource";
  // kind carries the word from the SourceKind set and kind_label the text beside it. They are two
  // stored members, so a changed kind does not change its label by itself.
  static constexpr auto members = std::tuple{
      field("id", &T::id),
      field("name", &T::name),
      field("kind", &T::kind, words("SourceKind")),
      field("kind_label", &T::kind_label),
      field("files", &T::files),
      field("accounted", &T::accounted),
      field("bytes", &T::bytes),
  };
};

}  // namespace lu::contract
