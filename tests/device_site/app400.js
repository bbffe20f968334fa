window.app400 = 400;
