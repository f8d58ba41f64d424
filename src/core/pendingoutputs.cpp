// Placeholder bodies of the outputs by write code until they are built.
#include "core/modelobject.h"

void modelobject::writeStackOutputs(int) {}
void modelobject::writeGridOutputs(int, int, bool) {}
