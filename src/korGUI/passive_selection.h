// Which passive-component cell the user chose last: the page of the passive-components notebook,
// the current column's position (-1 none) and the row of the single selected item (-1 none).
// Written when a list's selection changes, before the cell's editor opens.
#pragma once

extern int passive_edit_page;
extern int passive_edit_column;
extern int passive_edit_row;
