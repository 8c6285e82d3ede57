// The toolkit's library; its modules live in the folders beside this file.
namespace qelt::ui {
int toolkit_placeholder = 0;
}
