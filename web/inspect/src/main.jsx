import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { BrowserRouter, HashRouter } from 'react-router-dom';
import { report } from './api.js';
import { App } from './App.jsx';
import './styles.css';

// Served by `marrowtide inspect`, routes are paths; a static report opened from file:// has
// only its one page, so there they live in the URL's fragment.
const Router = report() ? HashRouter : BrowserRouter;
if (report()) document.title = `marrowtide report: ${report().run.spec_path ?? report().run.id}`;

createRoot(document.getElementById('root')).render(
  <StrictMode>
    <Router future={{ v7_startTransition: true, v7_relativeSplatPath: true }}>
      <App />
    </Router>
  </StrictMode>,
);
