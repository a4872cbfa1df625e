import { Navigate, Route, Routes, useParams } from 'react-router-dom';
import { report } from './api.js';
import { useTheme } from './theme.js';
import { stepPath } from './route.js';
import { reportStartStep } from './report.js';
import { RunsList } from './views/RunsList.jsx';
import { RunDetail } from './views/RunDetail.jsx';

function RunRedirect() {
  const { id } = useParams();
  return <Navigate to={stepPath(id, 1)} replace />;
}

// A static report holds one run: it opens on that run, at its first failure.
function ReportStart() {
  const data = report();
  return <Navigate to={stepPath(data.run.id, reportStartStep(data))} replace />;
}

export function App() {
  const [theme, toggleTheme] = useTheme();
  return (
    <Routes>
      <Route path="/" element={report() ? <ReportStart /> : <RunsList theme={theme} onToggleTheme={toggleTheme} />} />
      <Route path="/runs/:id" element={<RunRedirect />} />
      <Route path="/runs/:id/steps/:n" element={<RunDetail theme={theme} onToggleTheme={toggleTheme} />} />
      <Route path="*" element={<p className="notice">not found</p>} />
    </Routes>
  );
}
