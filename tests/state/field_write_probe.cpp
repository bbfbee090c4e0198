// Compiled for syntax only by two tests: as a file of another layer it
// builds; under the name of a screen's file its two direct writes (a field's
// and a mirrored signal's) fail, while its reads and its preference changes
// still build.
#ifdef KESTRUNE_PROBE_AS_SCREEN
#line 1 "src/screens/components/probe/field_write_probe.cpp"
#endif
#include "state/field.hpp"
#include "state/mirrored.hpp"

void probe(const kestrune::state::Field<int>& field, const kestrune::state::Pref<int>& pref,
           const kestrune::state::MirroredSignal<bool>& mirrored) {
  (void)field.get();
  (void)field.peek();
  (void)mirrored.peek();
  const kestrune::ui::ReadSignal<int> half = field;
  (void)half;
  kestrune::state::set_pref(pref, 1);
  kestrune::state::edit_pref(pref, [](int& v) { ++v; });
  field.set(2);
  mirrored.set(true);
}
