#include "assumptions.hpp"

#include "bind/function.hpp"
#include "bind/type.hpp"
#include "handles.hpp"

namespace talvoro::py {

namespace {

bind::TypeCell g_class;

constexpr bind::Signature kNewSig{
    .name = "Assumptions",
    .doc = "Assumptions(pool)\n--\n\n"
           "Pool-scoped assumptions for conservative simplification (stable top-level). A new object holds "
           "no assumption; push_assumptions() makes it ambient for the calling thread."};

PyRef assumptions_new(PyTypeObject* type, const bind::Args<kNewSig>& args) {
  const Borrowed pool = args.given<"pool">();
  if (!is_expr_pool(pool)) {
    bind::raise_conversion_error(pool, "ExprPool");
    args.prefix_error<"pool">();
    return {};
  }
  return bind::new_instance(type, AssumptionsState{AssumptionContext{}, pool.ref()});
}

const PyType_Slot kSlots[] = {
    {Py_tp_new, bind::make_constructor<kNewSig, assumptions_new>()},
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<AssumptionsState>)},
};

const bind::ClassSpec kSpec{
    .name = "Assumptions",
    .doc = kNewSig.doc,
    .basicsize = static_cast<int>(sizeof(bind::Instance<AssumptionsState>)),
    .slots = kSlots,
};

}  // namespace

PyRef assumptions_class() { return g_class.get(kSpec); }

}  // namespace talvoro::py

namespace talvoro::bind {

bool FromPy<py::AssumptionsState*>::extract(Borrowed obj, py::AssumptionsState*& out) {
  return extract_instance(obj, py::g_class, "Assumptions", out);
}

}  // namespace talvoro::bind
