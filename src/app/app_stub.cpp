// The App and its views live here once built.
namespace qelt::app {
int app_placeholder = 0;
}
