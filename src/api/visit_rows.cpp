/*
 * Joins the appointments with the patient list and sorts the result. visit_rows builds one
 * PatientNames index from the patients' reply, moves each row out of the appointments' reply, has
 * add_patient name it, and sorts last. Replies of an unexpected shape give fewer rows or null
 * names, not an error.
 */
#include "api/visit_rows.hpp"

#include <algorithm>

#include "api/reply.hpp"

namespace api {

PatientNames::PatientNames(const nlohmann::json& patients_reply) {
  const nlohmann::json* list = member(patients_reply, "patients");
  if (list == nullptr || !list->is_array()) return;
  // Points into the caller's reply, and both indexes hold positions in this array, so the reply
  // must not change while lookups go on.
  patients_ = list;
  for (std::size_t i = 0; i < list->size(); ++i) {
    const nlohmann::json& patient = (*list)[i];
    if (const std::string* id = string_member(patient, "id"))
      by_text_id_.try_emplace(*id, i);  // keeps the first
    else
      other_ids_.push_back(i);
  }
}

nlohmann::json PatientNames::name_for(const nlohmann::json& patient_id) const {
  if (patients_ == nullptr) return nullptr;
  if (patient_id.is_string()) {
    auto it = by_text_id_.find(patient_id.get_ref<const std::string&>());
    return it == by_text_id_.end() ? nlohmann::json(nullptr) : member_or_null((*patients_)[it->second], "name");
  }
  // Numbers, null (a missing id), objects: rare, searched in list order.
  for (std::size_t i : other_ids_) {
    const nlohmann::json& patient = (*patients_)[i];
    // A missing id reads as null on both sides, so a visit without patientId matches the first
    // patient without an id.
    if (member_or_null(patient, "id") == patient_id) return member_or_null(patient, "name");
  }
  return nullptr;
}

bool add_patient(nlohmann::json& visit, const PatientNames& names) {
  if (visit.is_null()) visit = nlohmann::json::object();
  if (!visit.is_object()) return false;
  visit["patient"] = names.name_for(member_or_null(visit, "patientId"));
  return true;
}

void newest_first(std::vector<nlohmann::json>& rows) {
  // Two rows without a time compare as equal, which keeps the ordering valid and leaves them in
  // their order. Text order is time order only while the service writes all times in one format.
  std::stable_sort(rows.begin(), rows.end(), [](const nlohmann::json& a, const nlohmann::json& b) {
    const std::string* x = string_member(a, "createdAt");
    const std::string* y = string_member(b, "createdAt");
    if (x == nullptr) return false;
    if (y == nullptr) return true;
    return *x > *y;  // char_traits<char> compares bytes as unsigned
  });
}

nlohmann::json visit_rows(nlohmann::json appointments_reply, const nlohmann::json& patients_reply) {
  std::vector<nlohmann::json> rows;
  if (appointments_reply.is_object()) {
    auto it = appointments_reply.find("appointments");
    if (it != appointments_reply.end() && it->is_array()) {
      PatientNames names(patients_reply);
      rows.reserve(it->size());
      for (nlohmann::json& row : *it) {
        // Moving avoids copying whole visits; the reply is this function's own, and its emptied
        // rows are not read again.
        nlohmann::json taken = std::move(row);
        if (add_patient(taken, names)) rows.push_back(std::move(taken));
      }
    }
  }
  newest_first(rows);
  return nlohmann::json(std::move(rows));
}

}  // namespace api
