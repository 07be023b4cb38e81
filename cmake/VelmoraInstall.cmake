# Installation and packaging are filled in with the desktop integration.
