#include "ui/edits.hpp"

namespace kestrune::ui {

std::string edits_to_json(const EditBatch& batch) {
  Json out = Json::array();
  for (const Edit& e : batch) {
    Json row = Json::array({static_cast<int>(e.op), e.node});
    switch (e.op) {
      case EditOp::create_element:
        row.push_back(e.name);
        row.push_back(e.flag ? 1 : 0);
        break;
      case EditOp::create_text:
      case EditOp::set_text:
      case EditOp::set_inner_html:
        row.push_back(e.value);
        break;
      case EditOp::set_attribute:
        row.push_back(e.name);
        row.push_back(e.value);
        if (e.other) row.push_back(e.other);
        break;
      case EditOp::remove_attribute:
        row.push_back(e.name);
        if (e.other) row.push_back(e.other);
        break;
      case EditOp::listen:
        row.push_back(e.name);
        row.push_back(e.flag ? 1 : 0);
        break;
      case EditOp::unlisten:
        row.push_back(e.name);
        break;
      case EditOp::append_child:
      case EditOp::insert_before:
      case EditOp::insert_after:
        row.push_back(e.other);
        break;
      case EditOp::remove:
        break;
    }
    out.push_back(std::move(row));
  }
  // Text from outside may hold invalid UTF-8; it must not stop the page updating.
  return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace kestrune::ui
