// Win32_PrintJob over the spooler's jobs: the current user's jobs that have not ended, oldest first.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "platform/cups/CupsConnection.h"
#include "platform/cups/Ipp.h"
#include "platform/wmi/WmiClass.h"
#include "platform/wmi/WmiPrinterFacts.h"

namespace kestrane {

namespace {

// One job's attributes from the job listing. The optional fields stay empty unless the response
// carried that attribute.
struct TJobFacts {
  int Id = 0;
  std::string Document;
  std::string Printer;
  std::string Owner;
  int State = 0;
  std::optional<int> Priority, PagesPrinted, TotalPages, KiloOctets, Created;
};

// Owns its facts outright. Value resolves a property name through kJobProperties.
class TJobRow : public IWmiRow {
 public:
  explicit TJobRow(TJobFacts facts) : facts_(std::move(facts)) {}
  TWmiValue Value(std::string_view property) override;
  const TJobFacts& Facts() const { return facts_; }

 private:
  TJobFacts facts_;
};

// "printer, id", the name every job has always been listed under.
TWmiValue JobName(TJobRow& row) { return fmt::format("{}, {}", row.Facts().Printer, row.Facts().Id); }

using TJobProperty = TWmiProperty<TJobRow>;

// Entries that have only a name still count as known for KnowsJobProperty, so a query may ask for
// them.
constexpr std::array<TJobProperty, 28> kJobProperties = {{
    {"Caption", JobName},
    {"DataType"},
    {"Description", JobName},
    {"Document", [](TJobRow& r) { return TWmiValue(r.Facts().Document); }},
    {"DriverName"},
    {"ElapsedTime"},
    {"HostPrintQueue"},
    {"InstallDate"},
    {"JobId", [](TJobRow& r) { return TWmiValue(r.Facts().Id); }},
    {"JobStatus", [](TJobRow& r) { return TWmiValue(std::string(WmiJobStatusText(r.Facts().State))); }},
    {"Name", JobName},
    {"Notify"},
    {"Owner", [](TJobRow& r) { return TWmiValue(r.Facts().Owner); }},
    {"PagesPrinted", [](TJobRow& r) { return WmiOptional(r.Facts().PagesPrinted); }},
    {"PaperLength"},
    {"PaperSize"},
    {"PaperWidth"},
    {"Parameters"},
    {"PrintProcessor"},
    {"Priority", [](TJobRow& r) { return WmiOptional(r.Facts().Priority); }},
    {"Size",
     [](TJobRow& r) {
       const auto& k = r.Facts().KiloOctets;
       // The attribute counts units of 1024 octets. It is widened to 64 bits before multiplying,
       // so large jobs do not overflow int; for example, 2048 becomes 2097152.
       return k ? TWmiValue(static_cast<std::int64_t>(*k) * 1024) : TWmiValue();
     }},
    {"SizeHigh"},
    {"StartTime"},
    {"Status", [](TJobRow& r) { return TWmiValue(std::string(WmiJobHealthText(r.Facts().State))); }},
    {"StatusMask", [](TJobRow& r) { return TWmiValue(WmiJobStatusMask(r.Facts().State)); }},
    {"TimeSubmitted",
     [](TJobRow& r) {
       const auto& t = r.Facts().Created;
       // The integer is taken as a count of seconds and becomes an instant.
       return t ? TWmiValue(TInstant(std::chrono::seconds(*t))) : TWmiValue();
     }},
    {"TotalPages", [](TJobRow& r) { return WmiOptional(r.Facts().TotalPages); }},
    {"UntilTime"},
}};

TWmiValue TJobRow::Value(std::string_view property) { return WmiRowValue<TJobRow>(kJobProperties, *this, property); }

bool KnowsJobProperty(std::string_view property) { return FindWmiProperty<TJobRow>(kJobProperties, property) != nullptr; }

std::string Text(ipp_attribute_t* attribute) {
  const char* text = ippGetString(attribute, 0, nullptr);
  // The first string of the attribute, or an empty text when it has none.
  return text ? text : "";
}

// Routes one attribute into the field of the same meaning and ignores names it does not know. The
// integer is read once up front, but only the integer attributes use it.
void Apply(TJobFacts& job, ipp_attribute_t* attribute) {
  const std::string_view name = ippGetName(attribute);
  const int integer = ippGetInteger(attribute, 0);
  if (name == "job-id")
    job.Id = integer;
  else if (name == "job-name")
    job.Document = Text(attribute);
  else if (name == "job-originating-user-name")
    job.Owner = Text(attribute);
  else if (name == "job-state")
    job.State = integer;
  else if (name == "job-priority")
    job.Priority = integer;
  else if (name == "job-media-sheets-completed")
    job.PagesPrinted = integer;
  else if (name == "job-impressions")
    job.TotalPages = integer;
  else if (name == "job-k-octets")
    job.KiloOctets = integer;
  else if (name == "time-at-creation")
    job.Created = integer;
  else if (name == "job-printer-uri") {
    // ".../printers/<queue>": queue names hold no "/" and nothing that needs decoding.
    const std::string uri = Text(attribute);
    // When there is no '/', rfind gives npos, npos + 1 wraps to 0, and the whole URI is kept. For
    // example, ".../printers/Office" becomes "Office".
    job.Printer = uri.substr(uri.rfind('/') + 1);
  }
}

TWmiRows JobRows(TCupsConnection& connection) {
  // Asks only for jobs that have not completed and belong to the requester, with exactly the
  // attributes that Apply understands.
  IppPtr request = NewPrinterRequest(IPP_OP_GET_JOBS, "");
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "not-completed");
  ippAddBoolean(request.get(), IPP_TAG_OPERATION, "my-jobs", 1);
  const char* const wanted[] = {"job-id",          "job-name",     "job-originating-user-name",
                                "job-state",       "job-priority", "job-media-sheets-completed",
                                "job-impressions", "job-k-octets", "time-at-creation",
                                "job-printer-uri"};
  ippAddStrings(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                static_cast<int>(std::size(wanted)), nullptr, wanted);
  IppPtr response = DoRequest(connection, std::move(request), "Unable to list the print jobs");

  std::vector<TJobFacts> jobs;
  bool inJob = false;
  for (ipp_attribute_t* a = ippFirstAttribute(response.get()); a; a = ippNextAttribute(response.get())) {
    // In the response, each job's attributes form a consecutive run in the job group. A separator,
    // which has no name, or an attribute from another group ends the current run, so the next job
    // attribute starts a new job.
    if (ippGetGroupTag(a) != IPP_TAG_JOB || !ippGetName(a)) {
      inJob = false;
      continue;
    }
    if (!inJob) jobs.emplace_back();
    inJob = true;
    Apply(jobs.back(), a);
  }
  // Drops entries without a positive job-id, such as a run that carried no job-id attribute.
  std::erase_if(jobs, [](const TJobFacts& job) { return job.Id <= 0; });
  // Callers that look a document up take the last match as the newest one.
  std::sort(jobs.begin(), jobs.end(), [](const TJobFacts& a, const TJobFacts& b) { return a.Id < b.Id; });
  TWmiRows rows;
  // Each job's facts are moved into its own row, in id order.
  for (TJobFacts& job : jobs) rows.push_back(std::make_unique<TJobRow>(std::move(job)));
  return rows;
}

}  // namespace

const TWmiClass& Win32PrintJobClass() {
  // Built on the first call and shared by reference afterwards.
  static const TWmiClass c{"Win32_PrintJob", KnowsJobProperty, JobRows};
  return c;
}

}  // namespace kestrane
