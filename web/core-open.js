// The core as one function the page turns into the source of its worker;
// the page itself never runs it.
function headerwright_core() {
