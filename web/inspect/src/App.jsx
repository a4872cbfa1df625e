import { Navigate, Route, Routes, useParams } from 'react-router-dom';
import { useTheme } from './theme.js';
import { stepPath } from './route.js';
import { RunsList } from './views/RunsList.jsx';
import { RunDetail } from './views/RunDetail.jsx';

function RunRedirect() {
  const { id } = useParams();
  return <Navigate to={stepPath(id, 1)} replace />;
}

export function App() {
  const [theme, toggleTheme] = useTheme();
  return (
    <Routes>
      <Route path="/" element={<RunsList theme={theme} onToggleTheme={toggleTheme} />} />
      <Route path="/runs/:id" element={<RunRedirect />} />
      <Route path="/runs/:id/steps/:n" element={<RunDetail theme={theme} onToggleTheme={toggleTheme} />} />
      <Route path="*" element={<p className="notice">not found</p>} />
    </Routes>
  );
}
