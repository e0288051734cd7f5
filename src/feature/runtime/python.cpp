/*
 * Finds out how Python and graphify can be started on this machine by running candidate commands
 * as child processes and reading how they end. The checks all go through run_probe; run_round
 * tries a list of them in order, and first_passing and first_answering differ only in how they
 * report time-outs. resolve_graphify_launch looks at the files under the vendor folder first,
 * since the layout found there decides both the search path and which commands are probed. No
 * result is kept between calls, so each call starts its processes again.
 */
#include "feature/runtime/python.h"

#include <algorithm>

#include "infra/codec/paths.h"
#include "infra/codec/unicode.h"
#include "infra/fs/folder.h"
#include "infra/log.h"
#include "infra/stop_link.h"

namespace feature::runtime::python {
namespace {

namespace fs = std::filesystem;
using infra::AppError;
using infra::Result;

fs::path vendor_of(const fs::path& root) { return root / "vendor" / "python"; }

}  // namespace

Result<ProbeAnswer> run_probe(const Probe& probe, std::chrono::milliseconds limit) {
  // A probe runs to its end or its limit, whoever asked for it.
  auto ran = infra::process::ProcessSupervisor().run_tracked(
      probe.program, probe.args, std::nullopt, probe.env, infra::process::OutputKeep::tail_only(), limit,
      infra::never_stops());
  // A failed run has two meanings. If the spawner is gone, the error goes up, because no candidate
  // could be judged; any other failure counts against this program alone, so the caller can try
  // the next one.
  if (!ran.ok()) {
    if (infra::process::spawner_gone(ran.error())) return std::move(ran).error();
    return ProbeAnswer::no;
  }
  if (ran->success) return ProbeAnswer::yes;
  return ran->error == infra::process::kProcessTimedOut ? ProbeAnswer::timed_out : ProbeAnswer::no;
}

bool exits_cleanly(const std::string& program, const std::vector<std::string>& args,
                   const infra::process::EnvPairs& env, std::chrono::milliseconds limit) {
  // An error, a time-out and a plain no all become false here; a caller that must tell them apart
  // needs run_probe.
  Result<ProbeAnswer> answer = run_probe(Probe{program, args, env}, limit);
  return answer.ok() && *answer == ProbeAnswer::yes;
}

namespace {

// The probe as a person would type it; an argument with a space or a quote in double quotes.
std::string command_line(const Probe& probe) {
  std::string line = probe.program;
  for (const std::string& arg : probe.args) {
    // An empty argument is quoted too, or it would vanish from the text. The arguments -c and
    // import x come out as -c "import x". The result goes only into the log and the time-out
    // message and is not run.
    const bool quote = arg.empty() || arg.find_first_of(" \t\"'") != std::string::npos;
    line += quote ? " \"" + arg + "\"" : " " + arg;
  }
  return line;
}

std::string bound_text(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  // 30000 ms reads "30 s", while 1500 ms stays "1500 ms", so no fraction is lost.
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

struct Round {
  // An index into the probes given to run_round, empty when none passed.
  std::optional<std::size_t> passed;
  std::vector<std::size_t> timed_out;  // before the one that passed
};

// The probes in order, up to the first that answers yes.
Result<Round> run_round(const std::vector<Probe>& probes, std::chrono::milliseconds limit) {
  Round round;
  for (std::size_t i = 0; i < probes.size(); ++i) {
    // An error ends the round at once and drops the time-outs gathered so far.
    CORVANE_ASSIGN_OR_RETURN(ProbeAnswer answer, run_probe(probes[i], limit));
    if (answer == ProbeAnswer::yes) {
      round.passed = i;
      return round;
    }
    // A time-out does not end the round, so a later probe can still pass. Two probes with a limit
    // of 30 s can thus take about a minute.
    if (answer == ProbeAnswer::timed_out) {
      infra::log::warn("availability check timed out",
                       {{"command", command_line(probes[i])}, {"after", bound_text(limit)}});
      round.timed_out.push_back(i);
    }
  }
  return round;
}

}  // namespace

Result<std::optional<std::size_t>> first_passing(const std::vector<Probe>& probes,
                                                 std::chrono::milliseconds limit) {
  CORVANE_ASSIGN_OR_RETURN(Round round, run_round(probes, limit));
  return round.passed;
}

Result<std::optional<std::size_t>> first_answering(const std::vector<Probe>& probes,
                                                   std::chrono::milliseconds limit) {
  CORVANE_ASSIGN_OR_RETURN(Round round, run_round(probes, limit));
  // A pass outweighs earlier time-outs. With no pass and no time-out, the empty value returned
  // here means that the probes really answered no.
  if (round.passed || round.timed_out.empty()) return round.passed;
  std::string lines;
  for (std::size_t i : round.timed_out) lines += (lines.empty() ? "" : ", ") + command_line(probes[i]);
  return AppError::invalid_params("availability check timed out after " + bound_text(limit) + ": " + lines);
}

bool holds_markitdown(const fs::path& folder) {
  // A bare folder named markitdown is not enough; the file that makes it a regular package must be
  // there.
  return infra::codec::entry_exists(folder / "markitdown" / "__init__.py");
}

Probe launch_probe(const std::string& program, const std::vector<std::string>& args) {
  Probe probe{program, args};
  probe.args.push_back("--version");
  return probe;
}

Result<std::string> find_python(std::chrono::milliseconds limit) {
  const char* const candidates[] = {"python3", "python"};
  // The index found is used on candidates below, so the probes must stand in the same order as
  // that array.
  CORVANE_ASSIGN_OR_RETURN(std::optional<std::size_t> found,
                           first_passing({launch_probe(candidates[0], {}), launch_probe(candidates[1], {})}, limit));
  if (!found) return AppError::invalid_params(kPythonRequired);
  return std::string(candidates[*found]);
}

std::string vendor_python_path(const fs::path& vendor) {
  std::string path = vendor.native();
  // With the converter present, /ext/vendor/python gives
  // "/ext/vendor/python:/ext/vendor/python/converter".
  if (holds_markitdown(vendor / "converter")) path += ":" + (vendor / "converter").native();
  return path;
}

bool has_graphify_dist_info(const fs::path& vendor) {
  std::error_code ec;
  auto listing = infra::fs::list_folder(vendor, ec, {.types = infra::fs::EntryTypes::listed});
  // A vendor folder that cannot be listed counts as one without the entry; the reason in ec is not
  // passed on.
  if (!listing) return false;
  return std::any_of(listing->entries.begin(), listing->entries.end(), [](const infra::fs::FolderEntry& entry) {
    // Lossy text is enough, as only an ASCII beginning and end are compared:
    // "graphify-1.0.dist-info" matches.
    const std::string name = infra::codec::from_utf8_lossy(entry.name);
    return name.starts_with("graphify") && name.ends_with(".dist-info");
  });
}

Result<std::optional<GraphifyLaunch>> resolve_graphify_launch(const fs::path& extension_root,
                                                              std::chrono::milliseconds limit) {
  using Found = std::optional<GraphifyLaunch>;
  const fs::path vendor = vendor_of(extension_root);
  const std::vector<std::string> module_args{"-m", "graphify"};

  if (infra::codec::entry_exists(vendor / "graphify" / "__init__.py") || has_graphify_dist_info(vendor)) {
    // When graphify is shipped, a missing interpreter fails the call; the installed forms below
    // are not tried.
    CORVANE_ASSIGN_OR_RETURN(std::string python, find_python(limit));
    return Found(GraphifyLaunch{python, module_args, {{"PYTHONPATH", vendor_python_path(vendor)}}});
  }
  // Here the package lies one folder deeper, so the search path must start at vendor/graphify for
  // -m graphify to find it. The converter folder still lies beside it in vendor, which is why
  // vendor_python_path does not fit.
  if (infra::codec::entry_exists(vendor / "graphify" / "graphify" / "__init__.py")) {
    CORVANE_ASSIGN_OR_RETURN(std::string python, find_python(limit));
    std::string path = (vendor / "graphify").native();
    if (holds_markitdown(vendor / "converter")) path += ":" + (vendor / "converter").native();
    return Found(GraphifyLaunch{python, module_args, {{"PYTHONPATH", path}}});
  }
  // Without a shipped package the program itself comes before the module. Neither gets a
  // PYTHONPATH, so both rely on the inherited environment.
  const GraphifyLaunch installed[] = {{"graphify", {}, {}}, {"python3", module_args, {}}};
  CORVANE_ASSIGN_OR_RETURN(std::optional<std::size_t> found,
                           first_passing({launch_probe(installed[0].program, installed[0].args),
                                          launch_probe(installed[1].program, installed[1].args)},
                                         limit));
  if (!found) return Found();
  return Found(installed[*found]);
}

// Only builds the path; whether the script exists is not checked.
fs::path bundled_converter_script(const fs::path& extension_root) {
  return extension_root / "tools" / "document-converter" / "convert.py";
}

fs::path bundled_presentation_renderer_script(const fs::path& extension_root) {
  return extension_root / "tools" / "presentation-renderer" / "render_pptx.py";
}

}  // namespace feature::runtime::python
