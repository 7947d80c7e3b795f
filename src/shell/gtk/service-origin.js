// Tells the start page, and only the start page, which service origin this build talks to.
window.__zanfoServiceOrigin = __ZANFO_SERVICE_ORIGIN__;
