// The visit list as the pages get it: the service's rows, each with its
// patient's name added as `patient`, newest first. Everything else of a row
// passes through as the service sent it.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

namespace api {

// Looks up patients' names by id in a patient-list reply. The first patient
// with an equal id (same JSON kind and value) wins, as a search from the
// start of the list would find; the index only keeps a long list from
// making the visit list quadratic.
class PatientNames {
 public:
  // `patients_reply`: the reply of GET api/v1/patients (any shape). It must
  // outlive this object.
  explicit PatientNames(const nlohmann::json& patients_reply);
  // A copy of the matching patient's `name` (null when it has none), or null.
  nlohmann::json name_for(const nlohmann::json& patient_id) const;

 private:
  const nlohmann::json* patients_ = nullptr;
  std::unordered_map<std::string, std::size_t> by_text_id_;
  std::vector<std::size_t> other_ids_;  // patients whose id is not a string, in order
};

// Sets `patient` on one visit object (a null visit becomes {patient}).
// False for a visit of any other shape, which is left alone.
bool add_patient(nlohmann::json& visit, const PatientNames& names);

// The answer of `visits`: the rows under `appointments` (none when missing
// or not an array) named and sorted. Rows that are neither objects nor null
// cannot carry a name and are left out.
nlohmann::json visit_rows(nlohmann::json appointments_reply, const nlohmann::json& patients_reply);

// Stable: rows with a string `createdAt` first, greatest (newest) first by
// bytes; rows without one keep the service's order at the end.
void newest_first(std::vector<nlohmann::json>& rows);

}  // namespace api
