// The Python acausal circuit models: the classes Port, Component and AcausalSystem and the
// component builders resistor, capacitor and voltage_source.
#pragma once

#include "bind/function.hpp"
#include "bind/ref.hpp"

namespace talvoro::py {

bind::PyRef port_class();
bind::PyRef component_class();
bind::PyRef acausal_system_class();
extern bind::Function py_resistor_def;
extern bind::Function py_capacitor_def;
extern bind::Function py_voltage_source_def;

}  // namespace talvoro::py
