// What the "Rotate model" window shares with the rotation-handle pass: the model whose planes are
// being aligned (-1 none) and the plane under the mouse in the window's list (-1 none), whose
// marker the pass draws on the model.
#pragma once

inline int plane_align_model = -1;
inline int hovered_plane = -1;
